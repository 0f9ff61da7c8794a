#ifndef PLANTSCATTER_APP_PATH_LABEL_H_
#define PLANTSCATTER_APP_PATH_LABEL_H_

#include <QLabel>

// A label for a path, optionally followed by a fixed suffix (a map's size). Text that does
// not fit the label's lines is cut in the middle of the folders, so that the start of the
// path, the file name and the suffix stay readable; the whole text is in the tooltip.
//
// The text wraps after any folder separator. It can be selected with the mouse, and Ctrl+C
// or the context menu copies it: the whole text when it is shown cut or nothing is
// selected, else the selection.
class PathLabel : public QLabel {
  Q_OBJECT

 public:
  explicit PathLabel(QWidget* parent = nullptr);

  // Shows `path` followed by `suffix`, which is never cut.
  void setPath(const QString& path, const QString& suffix = QString());
  // Shows plain text, as any label would; nothing is cut.
  void setPlainText(const QString& text);

  // The whole text: the path and its suffix, or the plain text.
  QString fullText() const { return path_ + suffix_; }
  bool isElided() const { return elided_; }

  // Copies what Ctrl+C copies to the clipboard.
  void copy() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void relayout();
  bool fits(const QString& shown) const;

  QString path_;
  QString suffix_;
  bool isPath_ = false;
  bool elided_ = false;
};

#endif  // PLANTSCATTER_APP_PATH_LABEL_H_
