/*
 * A count field that also takes one decimal point. acceptsTyping and typeablePart both consult
 * keepsPoint, so a point already outside the selection blocks another.
 */
#include "spacing_field.h"

SpacingField::SpacingField(const QString& text, QWidget* parent) : CountField(text, parent) {}

bool SpacingField::keepsPoint() const {
  // For example, with "2.5" and ".5" selected, both counts are 1, so no point is kept and one may
  // be typed.
  return text().count(u'.') > selectedText().count(u'.');
}

bool SpacingField::acceptsTyping(const QString& text) const {
  int points = keepsPoint() ? 1 : 0;
  for (QChar c : text) {
    if (c == u'.') {
      ++points;
    } else if (c.isPrint() && !(c >= u'0' && c <= u'9')) {
      return false;
    }
  }
  return points <= 1;
}

QString SpacingField::typeablePart(const QString& text) const {
  bool point = keepsPoint();
  QString kept;
  for (QChar c : text) {
    if (c >= u'0' && c <= u'9') {
      kept += c;
    } else if (c == u'.' && !point) {
      kept += c;
      point = true;
    }
  }
  return kept;
}
