/*
 * Draws the colour legend from a picture and answers tooltip requests for its bands. The
 * constructor keeps the picture and sizes the widget from sizeHint(). paintEvent() rescales into
 * the shown_ cache only when the device size or the pixel ratio has changed. event() maps a
 * hovered y to a type with typeAt() and shows toolTipFor() for that band. keyColourToolTip() also
 * serves the plant labels and count fields.
 */
#include "legend_image.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

#include "plants/plant_types.h"

namespace {

QString colourText(plantscatter::Rgb c) {
  return QStringLiteral("%1, %2, %3").arg(c.r).arg(c.g).arg(c.b);
}

}  // namespace

QString keyColourToolTip(int typeId) {
  const plantscatter::PlantType& type = plantscatter::plant_type(typeId);
  return QStringLiteral("%1: key colour %2")
      .arg(QString::fromLatin1(type.label.data(), qsizetype(type.label.size())),
           colourText(type.key));
}

LegendImage::LegendImage(const QImage& picture, QWidget* parent)
    : QWidget(parent), picture_(picture) {
  resize(sizeHint());
}

// The minimum of 1 keeps an empty picture from giving a zero size.
QSize LegendImage::deviceSize(qreal ratio) const {
  // Half the picture's size in logical units; a band pitch of 60 pixels becomes 30 units.
  return {std::max(1, int(std::lround(picture_.width() * ratio / 2))),
          std::max(1, int(std::lround(picture_.height() * ratio / 2)))};
}

QSize LegendImage::sizeHint() const {
  const qreal ratio = devicePixelRatioF();
  const QSize device = deviceSize(ratio);
  // Rounding up covers every device pixel: a picture 90 wide at ratio 1.5 gives lround(67.5) = 68
  // device pixels, and 68 / 1.5 = 45.3 becomes 46 units.
  return {int(std::ceil(device.width() / ratio)), int(std::ceil(device.height() / ratio))};
}

int LegendImage::typeAt(int y) {
  // With a pitch of 30, y from 0 to 29 gives type 1 and y of 45 gives type 2. A small negative y
  // truncates to type 1, and y past the last band clamps to the last type.
  return std::clamp(y / kBandPitch + 1, 1, plantscatter::kPlantTypeCount);
}

QString LegendImage::toolTipFor(int id) {
  const plantscatter::PlantType& type = plantscatter::plant_type(id);
  QString text = keyColourToolTip(id);
  if (type.legend != type.key) {
    text += QStringLiteral("\nThis band is drawn in %1, which is not the key colour: paint "
                           "maps with %2.")
                .arg(colourText(type.legend), colourText(type.key));
  }
  return text;
}

bool LegendImage::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const int id = typeAt(help->pos().y());
    // The tip belongs to the band: moving onto another band replaces it.
    const QRect band(0, (id - 1) * kBandPitch, width(), kBandPitch);
    QToolTip::showText(help->globalPos(), toolTipFor(id), this, band);
    return true;
  }
  return QWidget::event(event);
}

void LegendImage::paintEvent(QPaintEvent*) {
  const qreal ratio = devicePixelRatioF();
  const QSize device = deviceSize(ratio);
  // The ratio test rescales the image after the widget moves to a screen with another scale
  // factor.
  if (shown_.size() != device || !qFuzzyCompare(shown_.devicePixelRatio(), ratio)) {
    // Nearest picture pixel: no colour is blended across a band's edge.
    shown_ = picture_.scaled(device, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    shown_.setDevicePixelRatio(ratio);
  }
  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), shown_);
}
