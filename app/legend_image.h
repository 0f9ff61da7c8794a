#ifndef PLANTSCATTER_APP_LEGEND_IMAGE_H_
#define PLANTSCATTER_APP_LEGEND_IMAGE_H_

#include <QImage>
#include <QWidget>

// The colour legend beside the count fields: one band per plant type, top to bottom.
//
// The picture's bands are 60 pixels apart and the plant rows 30 logical units, so the
// picture is drawn at half its size in logical units, whatever the scale factor: band k then
// lies level with row k. Device pixels are sampled from the nearest picture pixel, so every
// band keeps its exact colour and sharp edges; the transparent gaps show the window behind.
//
// Hovering a band shows the type's key colour, the colour a map must use, which for type 5
// is not the band's own orange.
class LegendImage : public QWidget {
  Q_OBJECT

 public:
  // Logical units between the tops of two bands: the plant rows' pitch.
  static constexpr int kBandPitch = 30;

  explicit LegendImage(const QImage& picture, QWidget* parent = nullptr);

  QSize sizeHint() const override;

  // The type id (1 to 10) of the band at `y` logical units from the top.
  static int typeAt(int y);
  // What the legend says about type `id` when hovered.
  static QString toolTipFor(int id);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QSize deviceSize(qreal ratio) const;

  QImage picture_;
  QImage shown_;  // picture_ at the size drawn, in device pixels
};

// "plant 5: key colour 255, 128, 0": the tooltip of a type's label and count field.
QString keyColourToolTip(int typeId);

#endif  // PLANTSCATTER_APP_LEGEND_IMAGE_H_
