#include "main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPixmap>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <utility>

#include "count_field.h"
#include "legend_image.h"
#include "dialog_position.h"
#include "export/export_paths.h"
#include "export/export_writer.h"
#include "map_file_list.h"
#include "map_preview.h"
#include "message_boxes.h"
#include "path_label.h"
#include "spacing_field.h"
#include "plants/plant_types.h"
#include "png/png_decode.h"
#include "plants/utf8_path.h"
#include "scatter/plant_memory.h"

extern const unsigned char plantscatter_legend_png[];
extern const std::size_t plantscatter_legend_png_size;

std::span<const uint8_t> embeddedLegendPng() {
  return {plantscatter_legend_png, plantscatter_legend_png_size};
}

namespace {

using plantscatter::Image;
using plantscatter::PlantRecord;
using plantscatter::ProgressFn;

// Layout, in logical units.
constexpr QSize kPreferredClientSize(1500, 2200);
// What the controls cover, with a margin below.
constexpr QSize kControlsSize(310, 805);
constexpr int kMargin = 10;
// The narrowest preview the window shrinks to.
constexpr int kMinPreviewWidth = 160;
constexpr int kRowTop = 350;
constexpr int kRowPitch = 30;
constexpr QPoint kLegendPosition(110, 350);

const QString kProcessText = QStringLiteral(" p r o c e s s ");
const QString kQuitText = QStringLiteral(" q u i t  ");
const QString kMapInfoText = QStringLiteral(" ^  load .png map");
const QString kWarningText = QStringLiteral(
    "Every plant type needs at least as many pixels of its key colour as plants requested; a "
    "shortage is reported and nothing is written.");

QLabel* newTextLabel(const QString& text, const QRect& geometry, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setGeometry(geometry);
  return label;
}

// Shows how far long work has come. It has no close button and cannot be cancelled: the
// work always runs to its end.
class ProgressDialog : public QProgressDialog {
 public:
  ProgressDialog(const QString& label, QWidget* parent)
      : QProgressDialog(label, QString(), 0, 0, parent,
                        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setCancelButton(nullptr);
    setAutoClose(false);
    setAutoReset(false);
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QProgressDialog::showEvent(event);
    centreOnVisibleParent(this);
  }
  void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

QString fromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

MainWindow::MainWindow(plantscatter::Random& random, MessageBoxes& messages,
                       std::span<const uint8_t> legendPng, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                          Qt::WindowCloseButtonHint),
      random_(random),
      messages_(messages) {
  setObjectName(QStringLiteral("MainWindow"));
  setWindowTitle(QStringLiteral("Open Plant Map"));
  // The controls sit at fixed places in a column that scrolls when the window is lower than
  // they reach; the preview fills the rest of the window.
  controlsArea_ = new QScrollArea(this);
  controlsArea_->setObjectName(QStringLiteral("ControlsArea"));
  controlsArea_->setFrameShape(QFrame::NoFrame);
  controlsArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  controlsArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  controlsArea_->setFocusPolicy(Qt::NoFocus);
  canvas_ = new QWidget;
  canvas_->setObjectName(QStringLiteral("Controls"));
  canvas_->setFixedSize(kControlsSize);
  controlsArea_->setWidget(canvas_);
  createControls();
  createSpacingFields();
  showLegend(legendPng);
  fitToScreen();

  // Alt+F4 closes the window even where no window manager turns it into a close request.
  auto* closeShortcut = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F4), this);
  connect(closeShortcut, &QShortcut::activated, this, &QWidget::close);
}

MainWindow::~MainWindow() {
  // The preview reads the map picture; it goes first.
  delete mapPreview_;
}

void MainWindow::createControls() {
  // Creation order is Tab order: the list, the two buttons, then the ten count fields.
  mapFileList_ = new MapFileList(canvas_);
  mapFileList_->setObjectName(QStringLiteral("MapFileList"));
  mapFileList_->setGeometry(10, 10, 300, 300);
  connect(mapFileList_, &MapFileList::entryActivated, this, &MainWindow::loadMap);

  processButton_ = new QPushButton(kProcessText, canvas_);
  processButton_->setObjectName(QStringLiteral("ProcessButton"));
  processButton_->setGeometry(10, 700, 100, 25);
  connect(processButton_, &QPushButton::clicked, this, &MainWindow::process);

  quitButton_ = new QPushButton(kQuitText, canvas_);
  quitButton_->setObjectName(QStringLiteral("QuitButton"));
  quitButton_->setGeometry(200, 700, 100, 25);
  connect(quitButton_, &QPushButton::clicked, this, &QWidget::close);

  // Enter on a focused button presses it, as Space does.
  processButton_->installEventFilter(this);
  quitButton_->installEventFilter(this);

  // POV-Ray 3.7, which Debian and Ubuntu ship, refuses the default form's mixed arrays.
  pov37Box_ = new QCheckBox(tr("POV-Ray 3.7 form"), canvas_);
  pov37Box_->setObjectName(QStringLiteral("Pov37CheckBox"));
  pov37Box_->setGeometry(10, 728, 200, 20);
  pov37Box_->setToolTip(tr("Write the export in the form that POV-Ray 3.7 reads: five arrays of "
                           "one type each instead of one mixed array, which needs POV-Ray 3.8."));

  mapInfoLabel_ = new PathLabel(canvas_);
  mapInfoLabel_->setObjectName(QStringLiteral("MapInfoLabel"));
  mapInfoLabel_->setGeometry(10, 315, 300, 35);
  mapInfoLabel_->setPlainText(kMapInfoText);

  for (const plantscatter::PlantType& type : plantscatter::kPlantTypes) {
    const int top = kRowTop + kRowPitch * (type.id - 1);
    QLabel* label =
        newTextLabel(QString::fromLatin1(type.label.data(), qsizetype(type.label.size())),
                     QRect(10, top, 50, 25), canvas_);
    label->setObjectName(QStringLiteral("PlantLabel%1").arg(type.id));
    label->setToolTip(keyColourToolTip(type.id));
  }

  totalLabel_ = newTextLabel(QStringLiteral("total 0"), QRect(10, 660, 300, 25), canvas_);
  totalLabel_->setObjectName(QStringLiteral("TotalLabel"));

  warningLabel_ = newTextLabel(kWarningText, QRect(10, 750, 300, 45), canvas_);
  warningLabel_->setObjectName(QStringLiteral("WarningLabel"));

  for (const plantscatter::PlantType& type : plantscatter::kPlantTypes) {
    const int top = kRowTop + kRowPitch * (type.id - 1);
    auto* field = new CountField(QStringLiteral("0"), canvas_);
    field->setObjectName(QStringLiteral("CountField%1").arg(type.id));
    field->setGeometry(60, top, 40, 20);
    field->setBaseToolTip(keyColourToolTip(type.id));
    // Connected after the initial text is set: only the user's changes recount.
    connect(field, &QLineEdit::textChanged, this, &MainWindow::recount);
    countFields_.push_back(field);
  }
}

void MainWindow::createSpacingFields() {
  // Between the legend and the preview, one per plant row, after the count fields in Tab
  // order. The heading sits in the lower right of the map information's room, which a path
  // reaches only when it wraps to a second line.
  spacingHeading_ = newTextLabel(tr("spacing"), QRect(220, kRowTop - 17, 90, 16), canvas_);
  spacingHeading_->setObjectName(QStringLiteral("SpacingHeading"));
  QFont small = spacingHeading_->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  spacingHeading_->setFont(small);
  spacingHeading_->setAutoFillBackground(true);
  for (const plantscatter::PlantType& type : plantscatter::kPlantTypes) {
    auto* field = new SpacingField(QStringLiteral("0"), canvas_);
    field->setObjectName(QStringLiteral("SpacingField%1").arg(type.id));
    field->setGeometry(220, kRowTop + kRowPitch * (type.id - 1), 90, 20);
    field->setToolTip(tr("Least distance in pixels between plants of this type; plants of two "
                         "types keep the mean of their spacings apart"));
    connect(field, &QLineEdit::textChanged, this, &MainWindow::respace);
    spacingFields_.push_back(field);
  }
}

void MainWindow::showLegend(std::span<const uint8_t> legendPng) {
  Image picture;
  std::string error;
  if (!plantscatter::decode_png_memory(legendPng, &picture, &error)) {
    showMessage(QStringLiteral("Error"), QStringLiteral("Could not load embedded image."));
    return;
  }
  const QImage view(picture.rgba.data(), int(picture.width), int(picture.height),
                    qsizetype(picture.stride()), QImage::Format_RGBA8888);
  legendImage_ = new LegendImage(view.copy(), canvas_);
  legendImage_->setObjectName(QStringLiteral("LegendImage"));
  legendImage_->move(kLegendPosition);
  legendImage_->show();
}

QPoint MainWindow::centredPosition(const QRect& available, const QSize& outer) {
  // Where the window is larger than the area, its top and left edges stay on it: the title
  // bar is always within reach.
  return {available.x() + std::max(0, (available.width() - outer.width()) / 2),
          available.y() + std::max(0, (available.height() - outer.height()) / 2)};
}

QSize MainWindow::controlsMinimumSize() const {
  const int scrollBar = controlsArea_->verticalScrollBar()->sizeHint().width();
  return {kControlsSize.width() + scrollBar + kMargin + kMinPreviewWidth + kMargin,
          kControlsSize.height()};
}

void MainWindow::fitToScreen() {
  const QScreen* screen = this->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    resize(kPreferredClientSize);
    return;
  }
  const QRect available = screen->availableGeometry();
  // The frame is known once the window is shown; until then, room for a title bar.
  QMargins frame(geometry().left() - frameGeometry().left(),
                 geometry().top() - frameGeometry().top(),
                 frameGeometry().right() - geometry().right(),
                 frameGeometry().bottom() - geometry().bottom());
  if (!isVisible() || frame.isNull()) {
    const int title = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    frame = QMargins(4, title + 4, 4, 4);
  }
  const QSize room = available.size().shrunkBy(frame);
  // Never smaller than the controls need, unless the screen itself is: then the controls
  // scroll.
  setMinimumSize(controlsMinimumSize().boundedTo(room));
  const QSize client = kPreferredClientSize.boundedTo(room);
  resize(client);
  move(centredPosition(available, client.grownBy(frame)));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress &&
      (watched == processButton_ || watched == quitButton_)) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      static_cast<QPushButton*>(watched)->click();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutContents();
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!fittedWhenShown_) {
    fittedWhenShown_ = true;
    // The window system may have added a frame larger than the one assumed.
    if (!screen()->availableGeometry().contains(frameGeometry())) fitToScreen();
  }
}

void MainWindow::layoutContents() {
  const bool scrolls = height() < kControlsSize.height();
  const int scrollBar = scrolls ? controlsArea_->verticalScrollBar()->sizeHint().width() : 0;
  const int columnWidth = kControlsSize.width() + scrollBar;
  controlsArea_->setGeometry(0, 0, columnWidth, height());
  if (mapPreview_ != nullptr) {
    mapPreview_->setGeometry(columnWidth + kMargin, kMargin,
                             std::max(0, width() - columnWidth - 2 * kMargin),
                             std::max(0, height() - 2 * kMargin));
  }
}

QWidget* MainWindow::control(int number) const {
  if (number >= CountField1Number && number < CountField1Number + plantscatter::kPlantTypeCount) {
    return countFields_[size_t(number - CountField1Number)];
  }
  if (number >= SpacingField1Number &&
      number < SpacingField1Number + plantscatter::kPlantTypeCount) {
    return spacingFields_[size_t(number - SpacingField1Number)];
  }
  switch (number) {
    case WindowNumber:
      return const_cast<MainWindow*>(this);
    case MapFileListNumber:
      return mapFileList_;
    case MapPreviewNumber:
      return mapPreview_;
    case LegendImageNumber:
      return legendImage_;
    case TotalLabelNumber:
      return totalLabel_;
    case WarningLabelNumber:
      return warningLabel_;
    case MapInfoLabelNumber:
      return mapInfoLabel_;
    case ProcessButtonNumber:
      return processButton_;
    case QuitButtonNumber:
      return quitButton_;
    case Pov37CheckBoxNumber:
      return pov37Box_;
    case FolderLabelNumber:
      return mapFileList_->folderLabel();
    default:
      return nullptr;
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Nothing is asked and nothing is written on the way out. Work under way is finished
  // first: a half-written export file would be worse than a short wait.
  if (busy_) {
    closeRequested_ = true;
    event->ignore();
    return;
  }
  event->accept();
}

void MainWindow::loadMap() {
  const int index = mapFileList_->selectedIndex();
  if (index < 0) return;
  const QString path = mapFileList_->currentFolderText() + mapFileList_->entryText(index);
  // Case-sensitive and anywhere in the path, not a test of the ending.
  if (!path.contains(QStringLiteral(".png"))) return;

  auto picture = std::make_unique<Image>();
  const std::filesystem::path file = plantscatter::path_from_utf8(path.toStdString());
  std::string error;
  const bool decoded = runLongWork(tr("Loading the map..."), [&](const ProgressFn& progress) {
    plantscatter::DecodeOptions options;
    options.progress = [&progress](uint64_t done, uint64_t total) {
      return progress(total == 0 ? 1.0 : double(done) / double(total));
    };
    return plantscatter::decode_png_file(file, picture.get(), &error, options);
  });
  if (closeRequested_) {
    close();
    return;
  }
  // A map that cannot be read or decoded changes nothing, and says nothing.
  if (!decoded) return;

  // The old preview goes before the old picture it shows is released.
  delete mapPreview_;
  mapPreview_ = nullptr;
  map_ = std::move(picture);
  mapPath_ = path;

  mapPreview_ = new MapPreview(map_.get(), this);
  mapPreview_->setObjectName(QStringLiteral("MapPreview"));
  mapPreview_->show();
  layoutContents();

  mapInfoLabel_->setPath(mapPath_, QStringLiteral("    ") + QString::number(map_->width) +
                                       QStringLiteral(" x ") + QString::number(map_->height));
}

void MainWindow::recount() {
  // Every field is read again, whichever one changed.
  for (const plantscatter::PlantType& type : plantscatter::kPlantTypes) {
    const QString text = countFields_[size_t(type.id - 1)]->text();
    counts_[type.id] = plantscatter::count_from_text(text.toStdString());
  }
  totalLabel_->setText(QStringLiteral("plant count: ") + QString::number(counts_.total()));
}

void MainWindow::respace() {
  for (const plantscatter::PlantType& type : plantscatter::kPlantTypes) {
    const QString text = spacingFields_[size_t(type.id - 1)]->text();
    spacings_[type.id] = plantscatter::spacing_from_text(text.toStdString());
  }
}

void MainWindow::process() {
  const int64_t total = counts_.total();
  // The total shown wraps around as the count fields' arithmetic does; processing never acts
  // on a wrapped total.
  std::string tooLarge;
  const bool fits = plantscatter::check_counts_fit(counts_, &tooLarge);
  if (!fits) {
    showMessage(QString(), fromUtf8(tooLarge));
  } else if (total == 0) {
    showMessage(QString(), QStringLiteral("no plants to process"));
  }
  if (!map_) showMessage(QString(), QStringLiteral("no image map loaded"));
  if (!fits || total == 0 || !map_) return;

  // Plants are placed and written once per run. A run whose file could not be written did
  // not happen: the next press starts afresh from the map and counts then shown.
  if (processed_) return;

  std::string error;
  const std::string mapPath = mapPath_.toStdString();
  if (!plantscatter::check_counts(counts_, &error) ||
      !plantscatter::check_spacings(spacings_, &error) ||
      !plantscatter::check_local_map_path(mapPath, &error)) {
    showMessage(QString(), fromUtf8(error));
    return;
  }

  std::vector<PlantRecord> plants;
  const plantscatter::PlantCounts counts = counts_;
  const plantscatter::PlantSpacings spacings = spacings_;
  const Image& map = *map_;
  const bool placed = runLongWork(tr("Placing plants..."), [&](const ProgressFn& progress) {
    return plantscatter::scatter_image(map, counts, random_, &plants, &error, progress, spacings);
  });
  if (closeRequested_) {
    close();
    return;
  }
  if (!placed) {
    showMessage(QString(), fromUtf8(error));
    return;
  }

  plantscatter::mark_plants(map_.get(), plants);
  plants_ = std::move(plants);
  mapPreview_->setPlants(plants_);
  if (exportPlants(mapPath)) {
    processed_ = true;
    const std::string exportPath = plantscatter::derive_export_paths(mapPath).export_path;
    QString tip = tr("The plants were written to %1. Plants are placed once per run of the "
                     "program: start it again to process another map.")
                      .arg(fromUtf8(exportPath));
    const bool ascii = std::all_of(mapPath.begin(), mapPath.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (pov37Box_->isChecked() && !ascii) {
      tip += tr("\nPOV-Ray 3.7 reads the map's path as ASCII and cannot open this map from the "
                "file: rename or move it, or change the path in the file.");
    }
    processButton_->setToolTip(tip);
    return;
  }
  // Back to the state before the press: the map without marks, nothing placed.
  for (const PlantRecord& plant : plants_) {
    map_->set_pixel(plant.x, plant.y, plantscatter::plant_type(plant.type_id).key);
  }
  plants_.clear();
  mapPreview_->setPlants({});
}

bool MainWindow::exportPlants(const std::string& mapPath) {
  const plantscatter::ExportPaths paths = plantscatter::derive_export_paths(mapPath);
  showMessage(QString(), fromUtf8(paths.export_path));

  plantscatter::ExportInput input;
  input.map_path = mapPath;
  input.width = map_->width;
  input.height = map_->height;
  input.plants = plants_;
  input.pov_version =
      pov37Box_->isChecked() ? plantscatter::PovVersion::k37 : plantscatter::PovVersion::k38;
  const std::filesystem::path file = plantscatter::path_from_utf8(paths.export_path);
  std::string error;
  const bool written = runLongWork(tr("Writing the export file..."), [&](const ProgressFn&) {
    return plantscatter::write_export_file(input, random_, file, &error);
  });
  if (closeRequested_) {
    close();
  } else if (!written) {
    showMessage(QString(), fromUtf8(error));
  }
  return written;
}

bool MainWindow::runLongWork(const QString& label,
                             const std::function<bool(const ProgressFn&)>& work) {
  // Progress in thousandths, or -1 until the work first reports.
  std::atomic<int> permille{-1};
  const ProgressFn progress = [&permille](double fraction) {
    permille.store(int(std::lround(std::clamp(fraction, 0.0, 1.0) * 1000)));
    return true;
  };

  // Shown only when the work takes longer than about a second. It is not modal: input to
  // the window is held back by the event loop below instead, and there is nothing to cancel.
  ProgressDialog dialog(label, this);
  dialog.setMinimumDuration(1000);
  dialog.setValue(0);

  QTimer ticker;
  ticker.setInterval(100);
  connect(&ticker, &QTimer::timeout, &dialog, [&dialog, &permille] {
    const int value = permille.load();
    if (value < 0) return;
    if (dialog.maximum() == 0) dialog.setRange(0, 1000);
    dialog.setValue(value);
  });

  QFutureWatcher<bool> watcher;
  QEventLoop loop;
  connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);

  busy_ = true;
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  watcher.setFuture(QtConcurrent::run([&work, &progress] { return work(progress); }));
  ticker.start();
  // The window is drawn and timers run, but mouse and keyboard input stays queued until
  // the work is done, as if the work ran here.
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  ticker.stop();
  QGuiApplication::restoreOverrideCursor();
  busy_ = false;
  return watcher.result();
}

void MainWindow::showMessage(const QString& caption, const QString& text) {
  messages_.showMessage(this, caption, text);
}
