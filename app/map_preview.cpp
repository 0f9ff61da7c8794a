/*
 * Paints a borrowed RGBA picture in a scroll area at a zoom counted in device pixels per picture
 * pixel, sampling the nearest picture pixel only for the exposed rectangle. Every zoom path (the
 * four actions, Ctrl+wheel and resizing) goes through setZoom, which clamps the zoom, resizes the
 * scroll ranges with updateScrollBars, keeps the anchor pixel in place and repaints. fitted_ is
 * shared state: fitToWindow sets it, resizeEvent re-fits while it holds, and the other zoom paths
 * clear it. Scroll bar values are logical units, and ratio() converts them to device pixels in
 * painting and pictureAt. Plants copied by setPlants are framed at paint time below
 * kFramedBelowZoom.
 */
#include "map_preview.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QImage>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

// The steps of Ctrl+plus and Ctrl+minus.
constexpr double kZoomSteps[] = {1.0 / 32, 1.0 / 24, 1.0 / 16, 1.0 / 12, 1.0 / 8, 1.0 / 6,
                                 1.0 / 4,  1.0 / 3,  1.0 / 2,  2.0 / 3,  1,       1.5,
                                 2,        3,        4,        6,        8,       12,
                                 16,       24,       32};

// Draws a square frame, dark inside and light outside, around the device pixel at `centre`,
// leaving the pixel itself and its neighbours as they are.
void frameAround(QImage* image, QPoint centre, int radius) {
  // Points outside the image are skipped one by one, so frames near the edge of the exposed area
  // are clipped.
  const QRect bounds = image->rect();
  // Paints the square outline at distance r from centre; for each d the four points cover the top,
  // bottom, left and right edges.
  const auto ring = [&](int r, QRgb colour) {
    for (int d = -r; d <= r; ++d) {
      for (const QPoint p : {QPoint(centre.x() + d, centre.y() - r), QPoint(centre.x() + d, centre.y() + r),
                             QPoint(centre.x() - r, centre.y() + d), QPoint(centre.x() + r, centre.y() + d)}) {
        // Writes QRgb words straight into the scanline, so the image must be 32 bits per pixel;
        // paintEvent converts to Format_ARGB32 before calling.
        if (bounds.contains(p)) reinterpret_cast<QRgb*>(image->scanLine(p.y()))[p.x()] = colour;
      }
    }
  };
  // With radius 3 the rings lie at distances 4, 3 and 2, so the dark line is edged by light ones
  // and pixels within distance 1 of centre stay untouched.
  ring(radius + 1, qRgba(255, 255, 255, 255));
  ring(radius, qRgba(0, 0, 0, 255));
  ring(radius - 1, qRgba(255, 255, 255, 255));
}

}  // namespace

MapPreview::MapPreview(const plantscatter::Image* picture, QWidget* parent)
    : QAbstractScrollArea(parent), picture_(picture) {
  setFrameShape(QFrame::NoFrame);
  // Transparent pixels show the window's face, as the rest of the window does.
  viewport()->setBackgroundRole(QPalette::Window);
  viewport()->setCursor(Qt::OpenHandCursor);
  setFocusPolicy(Qt::StrongFocus);

  const auto addAction = [this](const QString& text, const QList<QKeySequence>& keys,
                                void (MapPreview::*slot)()) {
    auto* action = new QAction(text, this);
    action->setShortcuts(keys);
    // The keys work wherever the focus is in the window: the preview is what they act on.
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, slot);
    QAbstractScrollArea::addAction(action);
    return action;
  };
  zoomIn_ = addAction(tr("Zoom in"),
                      {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
                      &MapPreview::zoomIn);
  zoomOut_ = addAction(tr("Zoom out"), {QKeySequence(Qt::CTRL | Qt::Key_Minus)},
                       &MapPreview::zoomOut);
  fit_ = addAction(tr("Fit to window"), {QKeySequence(Qt::CTRL | Qt::Key_0)},
                   &MapPreview::fitToWindow);
  actualSize_ = addAction(tr("100 %"), {QKeySequence(Qt::CTRL | Qt::Key_1)},
                          &MapPreview::showActualSize);
  // Sets the scroll ranges for the starting zoom of 1.
  updateScrollBars();
}

qreal MapPreview::ratio() const {
  return viewport()->devicePixelRatioF();
}

double MapPreview::fitZoom() const {
  // An empty picture has no fit, and returning 1 avoids a division by zero.
  if (picture_->width == 0 || picture_->height == 0) return 1;
  // Room in device pixels: a 400×300 viewport at ratio 2 gives 800×600, so a 1600×900 picture fits
  // at min(0.5, 0.667) = 0.5.
  const QSizeF room = QSizeF(viewport()->size()) * ratio();
  return std::min(room.width() / picture_->width, room.height() / picture_->height);
}

double MapPreview::minZoom() const {
  // Lets a fit below the smallest step be reached when zooming out of a very large picture.
  return std::min(kZoomSteps[0], fitZoom());
}

QPointF MapPreview::pictureAt(const QPointF& viewportPoint) const {
  // Example: point x 10, scroll 90, ratio 2 and zoom 4 give device x 200 and picture x 50.
  const QPointF device =
      (viewportPoint + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value())) *
      ratio();
  return device / zoom_;
}

void MapPreview::setPlants(std::span<const plantscatter::PlantRecord> plants) {
  // Copies the records, so the caller's span need not outlive the call.
  plants_.assign(plants.begin(), plants.end());
  viewport()->update();
}

void MapPreview::setZoom(double zoom, const QPointF& anchor) {
  zoom = std::clamp(zoom, minZoom(), kMaxZoom);
  // Must be read with the old zoom_ and scroll values, before zoom_ changes.
  const QPointF under = pictureAt(anchor);
  zoom_ = zoom;
  // Ranges are updated first, or the setValue calls below would be clamped to the old range.
  updateScrollBars();
  // Scroll so that the same picture pixel is under the anchor again.
  const QPointF scroll = under * zoom_ / ratio() - anchor;
  // The scroll bar clamps values outside its range, so near the picture's edges the anchor pixel
  // can shift.
  horizontalScrollBar()->setValue(int(std::lround(scroll.x())));
  verticalScrollBar()->setValue(int(std::lround(scroll.y())));
  viewport()->update();
}

void MapPreview::zoomIn() {
  fitted_ = false;
  // The slightly raised value skips the current level despite rounding: zoom 2 finds 3, a fitted
  // 0.3 finds 1/3, and past the last step kMaxZoom is used.
  const double* next = std::upper_bound(std::begin(kZoomSteps), std::end(kZoomSteps), zoom_ * 1.0001);
  setZoom(next == std::end(kZoomSteps) ? kMaxZoom : *next, QRectF(viewport()->rect()).center());
}

void MapPreview::zoomOut() {
  fitted_ = false;
  // The step before the first one at or above zoom_ is the next smaller level: zoom 2 gives 1.5;
  // at or below 1/32 minZoom is used.
  const double* below = std::lower_bound(std::begin(kZoomSteps), std::end(kZoomSteps), zoom_ * 0.9999);
  const double zoom = below == std::begin(kZoomSteps) ? minZoom() : *(below - 1);
  setZoom(zoom, QRectF(viewport()->rect()).center());
}

void MapPreview::fitToWindow() {
  fitted_ = true;
  // Anchored at the origin, then both scroll bars reset, so the fitted picture starts at the
  // top-left corner.
  setZoom(fitZoom(), QPointF(0, 0));
  horizontalScrollBar()->setValue(0);
  verticalScrollBar()->setValue(0);
}

void MapPreview::showActualSize() {
  fitted_ = false;
  setZoom(1, QPointF(0, 0));
}

void MapPreview::updateScrollBars() {
  // The content's size in logical units, as the scroll bars count.
  const QSize content(int(std::ceil(picture_->width * zoom_ / ratio())),
                      int(std::ceil(picture_->height * zoom_ / ratio())));
  const QSize view = viewport()->size();
  // Zero range when the picture fits in that direction.
  horizontalScrollBar()->setRange(0, std::max(0, content.width() - view.width()));
  horizontalScrollBar()->setPageStep(view.width());
  horizontalScrollBar()->setSingleStep(20);
  verticalScrollBar()->setRange(0, std::max(0, content.height() - view.height()));
  verticalScrollBar()->setPageStep(view.height());
  verticalScrollBar()->setSingleStep(20);
}

void MapPreview::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  if (fitted_) {
    setZoom(fitZoom(), QPointF(0, 0));
  } else {
    updateScrollBars();
  }
}

void MapPreview::paintEvent(QPaintEvent* event) {
  const qreal r = ratio();
  // Aligned outward so a fractional ratio leaves no unpainted device pixels at the edges.
  const QRect device = QRectF(QPointF(event->rect().topLeft()) * r, QSizeF(event->rect().size()) * r)
                           .toAlignedRect();
  if (device.isEmpty()) return;
  // The exposed device pixels, counted from the picture's top-left corner at this zoom.
  const QPoint offset(int(std::lround(horizontalScrollBar()->value() * r)),
                      int(std::lround(verticalScrollBar()->value() * r)));
  const QRect content = device.translated(offset);

  QImage shown(device.size(), QImage::Format_RGBA8888);
  shown.fill(Qt::transparent);
  const uint32_t width = picture_->width;
  const uint32_t height = picture_->height;
  // The picture column of each exposed device column; -1 beyond the picture.
  std::vector<int64_t> columns(size_t(content.width()));
  for (int x = 0; x < content.width(); ++x) {
    // Sampling each device pixel's centre gives the nearest picture pixel: at zoom 4 device column
    // 9 maps to 9.5/4 → column 2; at zoom 0.5 column 3 maps to 7.
    const auto column = int64_t(std::floor((content.x() + x + 0.5) / zoom_));
    columns[size_t(x)] = column >= 0 && column < int64_t(width) ? column : -1;
  }
  for (int y = 0; y < content.height(); ++y) {
    const auto row = int64_t(std::floor((content.y() + y + 0.5) / zoom_));
    if (row < 0 || row >= int64_t(height)) continue;
    // Rows are read as 32-bit words in the same RGBA byte order as Format_RGBA8888, so pixels are
    // copied without conversion.
    const auto* from = reinterpret_cast<const uint32_t*>(picture_->row(uint32_t(row)));
    auto* to = reinterpret_cast<uint32_t*>(shown.scanLine(y));
    // At zoom 1 the columns are consecutive, so when both ends lie in the picture the row is one
    // copy.
    if (zoom_ == 1 && columns.front() >= 0 && columns.back() >= 0) {
      std::memcpy(to, from + columns.front(), columns.size() * 4);
      continue;
    }
    for (size_t x = 0; x < columns.size(); ++x) {
      if (columns[x] >= 0) std::memcpy(to + x, from + columns[x], 4);
    }
  }

  if (zoom_ < kFramedBelowZoom && !plants_.empty()) {
    // Frames are drawn into a copy of the exposed pixels in the window's own format.
    shown = shown.convertToFormat(QImage::Format_ARGB32);
    // At least 3 device pixels, scaled with the ratio so frames keep their logical size; ratio 2
    // gives 6.
    const int radius = std::max(3, int(std::lround(3 * r)));
    // Grown by the outer ring's reach, so plants just outside the exposed area still draw the
    // parts of their frames that fall inside it.
    const QRect reach = content.adjusted(-radius - 1, -radius - 1, radius + 1, radius + 1);
    const auto centreOf = [this](const plantscatter::PlantRecord& plant) {
      return QPoint(int(std::floor((plant.x + 0.5) * zoom_)),
                    int(std::floor((plant.y + 0.5) * zoom_)));
    };
    for (const plantscatter::PlantRecord& plant : plants_) {
      const QPoint centre = centreOf(plant);
      if (reach.contains(centre)) frameAround(&shown, centre - content.topLeft(), radius);
    }
    // Frames never hide a plant: each plant's pixel is shown on top, at least one device
    // pixel large however far the map is zoomed out.
    for (const plantscatter::PlantRecord& plant : plants_) {
      // The device pixels the plant's picture pixel spans: at zoom 0.25, x 10 gives floor(2.5) = 2
      // to ceil(2.75) − 1 = 2, one column.
      const QRect covers =
          QRect(QPoint(int(std::floor(plant.x * zoom_)), int(std::floor(plant.y * zoom_))),
                QPoint(int(std::ceil((plant.x + 1) * zoom_)) - 1,
                       int(std::ceil((plant.y + 1) * zoom_)) - 1))
              .united(QRect(centreOf(plant), QSize(1, 1)))
              .intersected(content)
              .translated(-content.topLeft());
      if (covers.isEmpty()) continue;
      // Bytes are read in R, G, B, A order and packed into QRgb to match the ARGB32 copy.
      const uint8_t* p = picture_->row(plant.y) + size_t(plant.x) * 4;
      const QRgb colour = qRgba(p[0], p[1], p[2], p[3]);
      for (int y = covers.top(); y <= covers.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(shown.scanLine(y));
        std::fill(line + covers.left(), line + covers.right() + 1, colour);
      }
    }
  }
  // With the ratio set, drawing at the logical corner puts each image pixel on one device pixel.
  shown.setDevicePixelRatio(r);
  QPainter painter(viewport());
  painter.drawImage(QPointF(device.topLeft()) / r, shown);
}

void MapPreview::wheelEvent(QWheelEvent* event) {
  if (!(event->modifiers() & Qt::ControlModifier)) {
    QAbstractScrollArea::wheelEvent(event);
    return;
  }
  // Eighths of a degree; 120 is one usual notch.
  const int steps = event->angleDelta().y();
  if (steps == 0) return;
  fitted_ = false;
  // One notch (120) multiplies the zoom by about 1.25; finer wheels zoom finer.
  setZoom(zoom_ * std::pow(1.25, steps / 120.0), event->position());
  event->accept();
}

void MapPreview::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  dragging_ = true;
  // Each move is computed from these press-time values rather than accumulated, so rounding does
  // not drift.
  dragStart_ = event->position().toPoint();
  dragScroll_ = QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
  viewport()->setCursor(Qt::ClosedHandCursor);
  event->accept();
}

void MapPreview::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) {
    QAbstractScrollArea::mouseMoveEvent(event);
    return;
  }
  const QPoint moved = event->position().toPoint() - dragStart_;
  // Subtracting makes the picture follow the pointer.
  horizontalScrollBar()->setValue(dragScroll_.x() - moved.x());
  verticalScrollBar()->setValue(dragScroll_.y() - moved.y());
  event->accept();
}

void MapPreview::mouseReleaseEvent(QMouseEvent* event) {
  // Ends only a drag that a left press started; other releases go to the base class.
  if (event->button() == Qt::LeftButton && dragging_) {
    dragging_ = false;
    viewport()->setCursor(Qt::OpenHandCursor);
    event->accept();
    return;
  }
  QAbstractScrollArea::mouseReleaseEvent(event);
}

void MapPreview::contextMenuEvent(QContextMenuEvent* event) {
  // The menu lists the widget's actions, the four zoom actions added in the constructor.
  QMenu::exec(actions(), event->globalPos(), nullptr, this);
}
