#ifndef PLANTSCATTER_APP_MAIN_WINDOW_H_
#define PLANTSCATTER_APP_MAIN_WINDOW_H_

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "plants/count_text.h"
#include "png/image.h"
#include "scatter/random.h"
#include "scatter/scatter.h"

class CountField;
class LegendImage;
class MapFileList;
class MapPreview;
class MessageBoxes;
class PathLabel;
class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class SpacingField;

// The legend picture compiled into the program (a PNG file).
std::span<const uint8_t> embeddedLegendPng();

// The program's one window: a column of controls (the file list through which a map is
// chosen, one row per plant type with its count field and legend band, the total, the
// buttons, the export form and the warning) and, once a map is loaded, the map preview,
// which fills the rest of the window.
//
// Geometry is in logical units that Qt's high-DPI scaling turns into device pixels. The
// controls keep fixed places on a canvas that scrolls when the window is lower than they
// reach; the window opens no larger than its screen's available area and can be resized.
// Controls are reached by their fixed numbers (see ControlNumber); the object names are the
// controls' names ("MapFileList", "CountField1", ...).
//
// The window holds the state of one session: the current map, the counts, and the result of
// the one processing run. Decoding, placing plants and writing the export run on a worker
// thread while the window stays drawn; user input waits meanwhile and is handled afterwards,
// in order, so every action still sees the state that the one before it left.
class MainWindow : public QWidget {
  Q_OBJECT

 public:
  enum ControlNumber {
    WindowNumber = 0,
    MapFileListNumber = 3,
    MapPreviewNumber = 4,
    LegendImageNumber = 5,
    CountField1Number = 7,  // CountField1 to CountField10 are 7 to 16
    TotalLabelNumber = 17,
    WarningLabelNumber = 18,
    MapInfoLabelNumber = 19,
    ProcessButtonNumber = 20,
    QuitButtonNumber = 21,
    SpacingField1Number = 22,  // SpacingField1 to SpacingField10 are 22 to 31
    // Numbers from 40 up: controls added since.
    Pov37CheckBoxNumber = 40,
    FolderLabelNumber = 41,  // inside MapFileList, above its entries
  };

  // `random` is the source that the scatter and the export share; `messages` shows every
  // message. Both must outlive the window. A legend that does not decode is reported and
  // left out.
  MainWindow(plantscatter::Random& random, MessageBoxes& messages,
             std::span<const uint8_t> legendPng = embeddedLegendPng(), QWidget* parent = nullptr);
  ~MainWindow() override;

  // The control with that number, the window itself for 0, or nullptr for a number no
  // control has now (the preview before a map is loaded, the legend when it failed).
  QWidget* control(int number) const;

  // Where a window of `outer` size (frame included) goes in the screen's `available` area:
  // centred, or at the area's top or left edge where it is larger.
  static QPoint centredPosition(const QRect& available, const QSize& outer);

  // The column of controls, which scrolls when the window is lower than the controls reach.
  QScrollArea* controlsArea() const { return controlsArea_; }

  // The session's state, for tests and for what the window shows.
  QString mapPath() const { return mapPath_; }
  const plantscatter::Image* map() const { return map_.get(); }
  const plantscatter::PlantCounts& counts() const { return counts_; }
  const plantscatter::PlantSpacings& spacings() const { return spacings_; }
  bool isProcessed() const { return processed_; }
  // The plants placed by the processing run; empty before it and after a failed write.
  const std::vector<plantscatter::PlantRecord>& plants() const { return plants_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void createControls();
  void createSpacingFields();
  void showLegend(std::span<const uint8_t> legendPng);
  // Sizes the window to its screen's available area at most and centres it there.
  void fitToScreen();
  QSize controlsMinimumSize() const;
  void layoutContents();

  void loadMap();
  void recount();
  void respace();
  void process();
  // Writes the placed plants of the map at `mapPath`; false (and reported) when the file
  // could not be written.
  bool exportPlants(const std::string& mapPath);
  bool runLongWork(const QString& label,
                   const std::function<bool(const plantscatter::ProgressFn&)>& work);
  void showMessage(const QString& caption, const QString& text);

  plantscatter::Random& random_;
  MessageBoxes& messages_;

  QScrollArea* controlsArea_ = nullptr;
  QWidget* canvas_ = nullptr;  // holds every control but the preview
  bool fittedWhenShown_ = false;

  MapFileList* mapFileList_ = nullptr;
  QPushButton* processButton_ = nullptr;
  QPushButton* quitButton_ = nullptr;
  QCheckBox* pov37Box_ = nullptr;
  PathLabel* mapInfoLabel_ = nullptr;
  QLabel* totalLabel_ = nullptr;
  QLabel* warningLabel_ = nullptr;
  std::vector<CountField*> countFields_;
  LegendImage* legendImage_ = nullptr;
  MapPreview* mapPreview_ = nullptr;

  // The current map: replaced only by a successful load.
  QString mapPath_;
  std::unique_ptr<plantscatter::Image> map_;

  plantscatter::PlantCounts counts_;

  // Each type's spacing, read from its field after every change.
  std::vector<SpacingField*> spacingFields_;
  QLabel* spacingHeading_ = nullptr;
  plantscatter::PlantSpacings spacings_;

  // The one processing run: set once its export file has been written. A run whose file
  // could not be written is undone, marks and all.
  bool processed_ = false;
  std::vector<plantscatter::PlantRecord> plants_;

  // While long work runs on a worker thread, a close request waits for it to end.
  bool busy_ = false;
  bool closeRequested_ = false;
};

#endif  // PLANTSCATTER_APP_MAIN_WINDOW_H_
