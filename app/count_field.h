#ifndef PLANTSCATTER_APP_COUNT_FIELD_H_
#define PLANTSCATTER_APP_COUNT_FIELD_H_

#include <QClipboard>
#include <QLineEdit>

// A single-line field for a plant count. Only the digits 0 to 9 can be typed into it; other
// typed characters are refused, while editing keys and shortcuts work as in any line edit.
// Pasted or dropped text goes in as it is: what it counts for is decided when the fields are
// read, not here. That is why this is not a QValidator, which would filter pastes too.
//
// Text that comes in beyond the length limit is cut to the room left before it reaches the
// line edit: QLineEdit cuts it itself in time quadratic in the text's length, which freezes
// the window for minutes on a paste of a million characters.
//
// Without the focus, a count too long for the field shows its start and an ellipsis (a line
// edit would show its end, so that 100000 and 300000 look alike), and the tooltip adds the
// number it counts for, grouped in thousands.
class CountField : public QLineEdit {
  Q_OBJECT

 public:
  // The longest text the field holds, in characters.
  static constexpr int kMaxLength = 1'048'576;

  explicit CountField(const QString& text, QWidget* parent = nullptr);

  // The tooltip's first line; the count follows when the text does not fit.
  void setBaseToolTip(const QString& text);
  // The text as drawn while the field has no focus.
  QString shownText() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

  // Whether typing `text` at the cursor may go in; by default only digits may.
  virtual bool acceptsTyping(const QString& text) const;
  // What of `text`, composed with an input method, may go in at the cursor.
  virtual QString typeablePart(const QString& text) const;

 private:
  QRect textArea() const;
  void updateToolTip();

  // Characters that can still go in, counting the selection that an insert replaces.
  int room() const;
  void pasteFrom(QClipboard::Mode mode);

  QString baseToolTip_;
};

#endif  // PLANTSCATTER_APP_COUNT_FIELD_H_
