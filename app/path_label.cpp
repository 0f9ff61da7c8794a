/*
 * Shows a file path in a word-wrapped, mouse-selectable label. A zero-width space after each
 * folder separator lets lines break there. setPath and setPlainText store the text and call
 * relayout, and for paths relayout runs again on every resize and font change. relayout measures
 * candidate strings with fits; when the whole path overflows, it binary-searches the smallest
 * middle cut to replace with an ellipsis. It records that in elided_, which copy reads to decide
 * between the selection and the full text.
 */
#include "path_label.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>

#include <climits>

namespace {

constexpr QChar kBreak(0x200B);  // zero-width space: a place to wrap, never copied
constexpr QChar kEllipsis(0x2026);

bool isSeparator(QChar c) {
  return c == u'/' || c == u'\\';
}

// `text` with a wrap opportunity after every folder separator.
QString wrappable(const QString& text) {
  QString result;
  result.reserve(text.size() + text.size() / 4);
  for (QChar c : text) {
    result += c;
    if (isSeparator(c)) result += kBreak;
  }
  return result;
}

}  // namespace

PathLabel::PathLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void PathLabel::setPath(const QString& path, const QString& suffix) {
  path_ = path;
  suffix_ = suffix;
  isPath_ = true;
  relayout();
}

void PathLabel::setPlainText(const QString& text) {
  path_ = text;
  suffix_.clear();
  isPath_ = false;
  relayout();
}

bool PathLabel::fits(const QString& shown) const {
  // Lays the text out at the content width with unbounded height. It fits only if the wrapped
  // height stays within the label and no unbreakable run is wider than the label.
  const QRect room = contentsRect();
  const QRect needed = fontMetrics().boundingRect(QRect(0, 0, room.width(), INT_MAX),
                                                  int(alignment()) | Qt::TextWordWrap, shown);
  return needed.height() <= room.height() && needed.width() <= room.width();
}

void PathLabel::relayout() {
  elided_ = false;
  // Plain text ignores width, so it is never cut and has no tooltip.
  if (!isPath_) {
    setText(path_);
    setToolTip(QString());
    return;
  }
  QString shown = wrappable(path_) + suffix_;
  if (!fits(shown)) {
    // Cut from the middle of the folders first; from the middle of the whole path only when
    // the file name alone does not fit.
    qsizetype lastSeparator = path_.size() - 1;
    while (lastSeparator >= 0 && !isSeparator(path_[lastSeparator])) --lastSeparator;
    // Removes `removed` characters centred in [0, regionEnd). For example, with regionEnd 20 and
    // removed 6, from is 7, so characters 7 to 12 become the ellipsis and 13 onward stay.
    const auto cut = [&](qsizetype regionEnd, qsizetype removed) {
      const qsizetype from = (regionEnd - removed) / 2;
      return wrappable(path_.left(from)) + kEllipsis + wrappable(path_.mid(from + removed)) +
             suffix_;
    };
    qsizetype regionEnd = lastSeparator > 0 ? lastSeparator : path_.size();
    // Removing regionEnd - 1 characters leaves only the last separator and the file name. If even
    // that overflows, the cut may reach into the file name.
    if (!fits(cut(regionEnd, regionEnd - 1))) regionEnd = path_.size();
    // The fewest characters removed that make it fit.
    qsizetype low = 1;
    qsizetype high = regionEnd;
    // Assumes a larger cut never fits worse. If no count fits, low ends at regionEnd and that
    // largest cut is shown even though it overflows.
    while (low < high) {
      const qsizetype middle = (low + high) / 2;
      if (fits(cut(regionEnd, middle))) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    shown = cut(regionEnd, low);
    elided_ = true;
  }
  setText(shown);
  // The tooltip always holds the whole text, cut or not.
  setToolTip(path_ + suffix_);
}

void PathLabel::copy() const {
  QString text = selectedText();
  text.remove(kBreak);
  // Any selection of a cut label copies the whole text, since the visible characters are not the
  // path's.
  if (text.isEmpty() || text.contains(kEllipsis) || elided_) text = fullText();
  QGuiApplication::clipboard()->setText(text);
}

void PathLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  // Only a path's layout depends on the label's size.
  if (isPath_) relayout();
}

void PathLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (isPath_ && event->type() == QEvent::FontChange) relayout();
}

void PathLabel::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    copy();
    event->accept();
    return;
  }
  QLabel::keyPressEvent(event);
}

void PathLabel::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction(tr("Copy"), this, &PathLabel::copy);
  menu.exec(event->globalPos());
}
