#ifndef PLANTSCATTER_APP_SPACING_FIELD_H_
#define PLANTSCATTER_APP_SPACING_FIELD_H_

#include "count_field.h"

// A single-line field for a plant type's spacing in pixels, a decimal number such as 2.5.
// It behaves as a count field, except that one "." may be typed besides the digits: a second
// one is refused while the text holds one (outside the selection that typing replaces).
// Pasted text goes in as it is and is read by the lenient spacing rule.
class SpacingField : public CountField {
  Q_OBJECT

 public:
  explicit SpacingField(const QString& text, QWidget* parent = nullptr);

 protected:
  bool acceptsTyping(const QString& text) const override;
  QString typeablePart(const QString& text) const override;

 private:
  // Whether the text left after typing replaces the selection holds a ".".
  bool keepsPoint() const;
};

#endif  // PLANTSCATTER_APP_SPACING_FIELD_H_
