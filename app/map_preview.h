#ifndef PLANTSCATTER_APP_MAP_PREVIEW_H_
#define PLANTSCATTER_APP_MAP_PREVIEW_H_

#include <QAbstractScrollArea>
#include <QPoint>

#include <span>
#include <vector>

#include "png/image.h"
#include "scatter/scatter.h"

class QAction;

// Shows a decoded map in a scrolling area, its transparency blended over the window behind
// it. At 100 % (the start) one picture pixel covers one device pixel at any scale factor.
//
// Zoom: Ctrl+wheel (about the pointer), Ctrl+plus and Ctrl+minus step through fixed levels;
// Ctrl+0 fits the whole map in the area, and keeps it fitted as the area is resized, until
// the next zoom; Ctrl+1 goes back to 100 %. The same four are in the context menu. Every
// device pixel shows the nearest picture pixel, so single pixels stay sharp when enlarged.
// Dragging with the left button pans; the wheel alone scrolls.
//
// Placed plants can be given to the preview: below 4 device pixels per picture pixel, where
// a single marked pixel is hard to find, each gets a small square frame around it on screen.
// The picture itself is never changed.
//
// The widget reads the picture where it lies and paints only what is exposed, sampled for
// the zoom, so a map of any size costs no copy. The picture must outlive the widget; call
// viewport()->update() after changing its pixels.
class MapPreview : public QAbstractScrollArea {
  Q_OBJECT

 public:
  // Zoom is in device pixels per picture pixel.
  static constexpr double kMaxZoom = 32;
  // Below this zoom placed plants are framed.
  static constexpr double kFramedBelowZoom = 4;

  explicit MapPreview(const plantscatter::Image* picture, QWidget* parent = nullptr);

  const plantscatter::Image* picture() const { return picture_; }

  double zoom() const { return zoom_; }
  bool isFitted() const { return fitted_; }
  // The zoom at which the whole picture fits the area.
  double fitZoom() const;

  // The plants to frame; an empty span removes the frames.
  void setPlants(std::span<const plantscatter::PlantRecord> plants);

  // The picture pixel under a point of the viewport (logical units); may lie outside it.
  QPointF pictureAt(const QPointF& viewportPoint) const;

  QAction* zoomInAction() const { return zoomIn_; }
  QAction* zoomOutAction() const { return zoomOut_; }
  QAction* fitAction() const { return fit_; }
  QAction* actualSizeAction() const { return actualSize_; }

 public slots:
  void zoomIn();
  void zoomOut();
  void fitToWindow();
  void showActualSize();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // Sets the zoom, keeping the picture pixel under `anchor` (viewport, logical) in place.
  void setZoom(double zoom, const QPointF& anchor);
  void updateScrollBars();
  qreal ratio() const;
  double minZoom() const;

  const plantscatter::Image* picture_;
  std::vector<plantscatter::PlantRecord> plants_;
  double zoom_ = 1;
  bool fitted_ = false;

  bool dragging_ = false;
  QPoint dragStart_;
  QPoint dragScroll_;

  QAction* zoomIn_ = nullptr;
  QAction* zoomOut_ = nullptr;
  QAction* fit_ = nullptr;
  QAction* actualSize_ = nullptr;
};

#endif  // PLANTSCATTER_APP_MAP_PREVIEW_H_
