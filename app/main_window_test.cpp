/*
 * Drives MainWindow end to end through Qt Test, acting as a user would and checking what the
 * window shows, keeps and writes. Each test builds a Session: a random source seeded with kSeed, a
 * RecordingMessages that answers every box at once, and the shown window. It waits until the
 * window is exposed and the file list has finished loading. It then types into count and spacing
 * fields, opens folders and activates entries in the file list, and clicks controls by their fixed
 * numbers. Results are checked through control geometry, grabbed device pixels, recorded message
 * texts, the window's session accessors, and the export files written beside the map in temporary
 * folders. Each data-driven slot has an `_data` twin whose rows QFETCH reads back, one run per
 * row.
 */
#include "main_window.h"

#include <QApplication>
#include <QAction>
#include <QScrollBar>
#include <QWheelEvent>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QWindow>
#include <QtTest>

#include <unistd.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "count_field.h"
#include "map_file_list.h"
#include "map_preview.h"
#include "message_boxes.h"
#include "spacing_field.h"
#include "export/export_writer.h"
#include "scatter/scatter.h"
#include "path_label.h"
#include "png/image.h"
#include "plants/plant_types.h"
#include "png/png_decode.h"
#include "png/png_fixtures.h"
#include "png/png_encode.h"
#include "plants/utf8_path.h"

namespace {

using plantscatter::Image;
using plantscatter::Rgb;

// Upper bound for every wait in the tests: window exposure, folder listings, signal spies, spawned
// mount processes and the quit watchdog. A wait that runs out fails the check rather than hanging
// the run.
constexpr int kWaitMs = 10000;
// Every Session seeds its random source with this value. processWithSpacing seeds a second source
// with it and replays the same draws through the core functions, so the two sources must start
// from the same seed for their outputs to be byte-identical.
constexpr uint64_t kSeed = 20240611;

// The warning label's exact text as controls() expects it; a change of wording in the window has
// to be made here too.
const QString kWarning = QStringLiteral(
    "Every plant type needs at least as many pixels of its key colour as plants requested; a "
    "shortage is reported and nothing is written.");

// One message box as RecordingMessages saw it; processRefusals expects every caption to be empty,
// while legendFailure expects the caption "Error".
struct Message {
  QString caption;
  QString text;
};

// Answers every box at once and keeps what it said; `onShow` looks at the window while a
// box is open.
class RecordingMessages : public MessageBoxes {
 public:
  // Returns at once instead of running a modal loop, so a click on the process button comes back
  // with every box already recorded; onShow runs before returning, while the window is still
  // inside the action that raised the box.
  void showMessage(QWidget* /*parent*/, const QString& caption, const QString& text) override {
    shown.push_back({caption, text});
    if (onShow) onShow(shown.back());
  }

  // Only the texts, in the order shown, without captions; most tests compare this list whole, so
  // both an extra box and a missing one fail.
  QStringList texts() const {
    QStringList result;
    for (const Message& m : shown) result << m.text;
    return result;
  }
  // Caption and text of each box, as "[caption] text".
  QStringList log() const {
    // Used where the caption matters: "[Error] ..." for a legend that does not decode, "[] path"
    // for the box naming a written export.
    QStringList result;
    for (const Message& m : shown) result << QStringLiteral("[%1] %2").arg(m.caption, m.text);
    return result;
  }

  // Every box since construction or the last clear(); tests clear it between presses so each
  // comparison sees only the latest press.
  std::vector<Message> shown;
  // Optional hook, empty by default; when set it sees each message right after it is stored.
  std::function<void(const Message&)> onShow;
};

// One program run: its random source, its message boxes and its window, shown.
struct Session {
  // `random` and `messages` are members declared before `window`, so they are built first and
  // destroyed after it, as the window's constructor requires. The legend bytes default to the
  // embedded picture; legendFailure passes broken ones.
  explicit Session(std::span<const uint8_t> legend = embeddedLegendPng()) : random(kSeed) {
    window = std::make_unique<MainWindow>(random, messages, legend);
    window->show();
  }

  // True only when the window is exposed and the file list has stopped loading its first folder
  // within kWaitMs; every test checks it before touching a control, since a list still loading
  // could swallow activations.
  bool ready() {
    return QTest::qWaitForWindowExposed(window.get()) &&
           QTest::qWaitFor([this] { return !list()->isLoading(); }, kWaitMs);
  }

  // Control 3 is the file list; the cast gives nullptr should that number ever hold another class.
  MapFileList* list() const { return qobject_cast<MapFileList*>(window->control(3)); }
  // CountFieldN has number 6 + N, so type 1 is 7 and type 10 is 16, as ControlNumber lays out.
  CountField* field(int typeId) const {
    return qobject_cast<CountField*>(window->control(6 + typeId));
  }
  // SpacingFieldN has number 21 + N: type 1 is 22, type 10 is 31.
  SpacingField* spacingField(int typeId) const {
    return qobject_cast<SpacingField*>(window->control(21 + typeId));
  }
  // A label's text; for a path, the whole of it, however it is shown.
  QString labelText(int number) const {
    // A PathLabel may show a shortened path with break marks, so its fullText() is used; any other
    // number given here must name a QLabel.
    if (auto* path = qobject_cast<PathLabel*>(window->control(number))) return path->fullText();
    return qobject_cast<QLabel*>(window->control(number))->text();
  }
  // Device pixels per logical unit for this window; tests turn logical positions into
  // grabbed-image positions with it.
  qreal ratio() const { return window->devicePixelRatioF(); }
  // Where the map's top-left pixel is shown, in the window's logical units.
  QPoint mapOrigin() const {
    // The preview viewport's top-left in window coordinates, which shows map pixel (0, 0) only
    // while both scroll bars are at 0; zoomed tests reset them before grabbing.
    return preview()->viewport()->mapTo(window.get(), QPoint(0, 0));
  }
  // nullptr until a map loads successfully; a new load replaces the widget.
  MapPreview* preview() const { return qobject_cast<MapPreview*>(window->control(4)); }
  // A left click at the control's centre; with RecordingMessages every box the action raises is
  // recorded by the time this returns.
  void press(int number) const { QTest::mouseClick(window->control(number), Qt::LeftButton); }

  plantscatter::Random random;
  RecordingMessages messages;
  std::unique_ptr<MainWindow> window;
};

// Opaque by default; a lower alpha makes every pixel partly or fully transparent.
Image filledImage(uint32_t width, uint32_t height, Rgb colour, uint8_t alpha = 255) {
  return plantscatter::fixtures::filled_image(width, height, colour, alpha);
}

// The path goes through UTF-8 into the platform path type, so folders with non-ASCII names in
// awkwardMapPaths and povRay37Form are written where Qt will look for them; the error text is
// dropped and only success counts.
bool writePng(const Image& image, const QString& path) {
  std::string error;
  return plantscatter::encode_png_file(image, plantscatter::path_from_utf8(path.toStdString()),
                                       &error);
}

// True only when the file opened and every byte went in; used for undecodable maps and for an
// earlier export whose content must survive a failed write.
bool writeBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Splits on CRLF, so an export with bare LF line ends would come back as one line and fail the
// checks; a file ending in CRLF yields a last empty string, as writeFaultsLeaveTheWindowWorking
// expects. An unreadable file gives an empty list.
QStringList readLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
}

// The spy is set up before the folder is requested so the signal is caught; wait() needs a
// contentChanged after the call returns, and the list must also have stopped loading for this to
// be true.
bool openFolder(MapFileList* list, const QString& folder) {
  QSignalSpy shown(list, &MapFileList::contentChanged);
  list->setCurrentFolder(folder);
  return shown.wait(kWaitMs) && !list->isLoading();
}

enum class Activation { DoubleClick, Enter };

// Selects the entry and activates it as the user would.
bool activate(MapFileList* list, const QString& name, Activation how) {
  // The last entry whose text matches wins; no match leaves row at -1 and nothing is clicked.
  int row = -1;
  for (int i = 0; i < list->entryCount(); ++i) {
    if (list->entryText(i) == name) row = i;
  }
  if (row < 0) return false;
  QTreeView* view = list->view();
  const QModelIndex index = view->model()->index(row, 0);
  // Brings the row into the viewport first; visualRect of a row scrolled out of view would put the
  // click outside the list.
  view->scrollTo(index);
  const QPoint centre = view->visualRect(index).center();
  // The single click selects the row and gives the view the focus, which the Return key below
  // needs.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre);
  if (how == Activation::DoubleClick) {
    // QTest::mouseDClick sends its own press and release around the double-click event.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, centre);
  } else {
    // Return goes to the view, which has the focus since the click.
    QTest::keyClick(view, Qt::Key_Return);
  }
  return true;
}

// The window's pixels under a logical rectangle, one image pixel per device pixel.
QImage grabDevicePixels(QWidget* window, const QRect& logical) {
  // grab() renders at the window's device pixel ratio, so a logical rectangle of 10 x 10 at ratio
  // 1.5 comes back as 15 x 15 image pixels; RGB32 makes each pixel comparable with qRgb values.
  return window->grab(logical).toImage().convertToFormat(QImage::Format_RGB32);
}

QRgb rgbOf(Rgb c) {
  // Drops alpha, matching the RGB32 images that grabDevicePixels returns.
  return qRgb(c.r, c.g, c.b);
}

// Exact RGB matches over every pixel, whatever the alpha; used to count marker pixels and key
// colours before and after processing.
int countPixels(const Image& image, Rgb colour) {
  int n = 0;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) n += image.pixel(x, y) == colour;
  }
  return n;
}

// The legend's bands as the program's legend picture must hold them.
struct Band {
  // First and last picture rows of the band, both included.
  int firstRow;
  int lastRow;
  Rgb colour;
};
// One band per plant type, in type order, each about 38 rows high with transparent gaps between
// (rows 39 to 59, for instance). Band 5's orange, 255, 132, 0, is not type 5's key colour 255,
// 128, 0, which keyColourToolTips checks is said in its tooltip.
constexpr Band kLegendBands[] = {
    {0, 38, {0, 255, 255}},      {60, 98, {0, 0, 255}},     {121, 158, {255, 0, 255}},
    {181, 218, {255, 0, 0}},     {241, 278, {255, 132, 0}}, {301, 339, {255, 255, 0}},
    {361, 399, {0, 255, 0}},     {421, 458, {0, 0, 0}},     {481, 519, {64, 64, 64}},
    {541, 578, {128, 128, 128}},
};

// nullptr for a row in a gap or past row 578; legendPictureRows expects those rows transparent
// white.
const Band* bandAt(int row) {
  for (const Band& band : kLegendBands) {
    if (row >= band.firstRow && row <= band.lastRow) return &band;
  }
  return nullptr;
}

}  // namespace

// Each private slot is one test; QtTest runs a slot once per row added by its `_data` slot, fresh
// Session each time.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void controls_data();
  void controls();
  void geometry_data();
  void geometry();
  void windowFeatures();
  void centredPosition_data();
  void centredPosition();
  void windowFitsScreen_data();
  void windowFitsScreen();
  void tabOrder();
  void enterPressesFocusedButton_data();
  void enterPressesFocusedButton();

  void legendPictureRows();
  void legendLevelWithRows();
  void keyColourToolTips();
  void legendFailure_data();
  void legendFailure();

  void countFieldEditing_data();
  void countFieldEditing();
  void totalOfAllTenFields();
  void countFieldLengthLimit();
  void spacingFieldEditing_data();
  void spacingFieldEditing();
  void longCountsStayReadable_data();
  void longCountsStayReadable();

  void loadsMapThroughList();
  void mapInfoLabelShowsLongPaths();
  void previewZoomsAndPans();

  void processRefusals_data();
  void processRefusals();
  void processWritesExportBesideMap();
  void processOnlyOnce();
  void processWithSpacing();
  void exportNeverReplacesTheMap_data();
  void exportNeverReplacesTheMap();
  void povRay37Form_data();
  void povRay37Form();
  void failedWriteIsUndoneAndRetryUsesWhatIsShown();
  void writeFaultsLeaveTheWindowWorking_data();
  void writeFaultsLeaveTheWindowWorking();
  void awkwardMapPaths_data();
  void awkwardMapPaths();

  void quitEndsProgram_data();
  void quitEndsProgram();

  void messageBoxHasOneOkButtonAndNoIcon();

 private:
  QTemporaryDir dir_;
};

// Columns: the control number, its object name, its class name, and the text it starts with; an
// empty text is not compared for controls without one.
void MainWindowTest::controls_data() {
  QTest::addColumn<int>("number");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("className");
  QTest::addColumn<QString>("text");

  QTest::newRow("3") << 3 << "MapFileList"
                     << "MapFileList"
                     << "";
  QTest::newRow("5") << 5 << "LegendImage"
                     << "LegendImage"
                     << "";
  // Count fields start at "0"; rows are named by their control number, 7 to 16.
  for (int id = 1; id <= 10; ++id) {
    QTest::addRow("%d", 6 + id) << 6 + id << QStringLiteral("CountField%1").arg(id) << "CountField"
                                << "0";
  }
  // Spacing fields start at "0" too; numbers 22 to 31.
  for (int id = 1; id <= 10; ++id) {
    QTest::addRow("%d", 21 + id) << 21 + id << QStringLiteral("SpacingField%1").arg(id)
                                 << "SpacingField"
                                 << "0";
  }
  // Before any field changes the total reads "total 0"; later edits give the "plant count: N"
  // form.
  QTest::newRow("17") << 17 << "TotalLabel"
                      << "QLabel"
                      << "total 0";
  QTest::newRow("18") << 18 << "WarningLabel"
                      << "QLabel" << kWarning;
  // The map info label's text until a map is loaded.
  QTest::newRow("19") << 19 << "MapInfoLabel"
                      << "PathLabel"
                      << " ^  load .png map";
  QTest::newRow("20") << 20 << "ProcessButton"
                      << "QPushButton"
                      << " p r o c e s s ";
  QTest::newRow("21") << 21 << "QuitButton"
                      << "QPushButton"
                      << " q u i t  ";
}

// Each row checks name, class, ancestry and start text; labels must also be plain text and
// word-wrapped.
void MainWindowTest::controls() {
  QFETCH(int, number);
  QFETCH(QString, name);
  QFETCH(QString, className);
  QFETCH(QString, text);

  Session s;
  QWidget* control = s.window->control(number);
  QVERIFY(control != nullptr);
  QCOMPARE(control->objectName(), name);
  QCOMPARE(QString::fromLatin1(control->metaObject()->className()), className);
  QVERIFY(s.window->isAncestorOf(control));
  // Number 5 is kept out of the label branch: the legend has no start text to compare.
  if (auto* label = qobject_cast<QLabel*>(control); label && number != 5) {
    QCOMPARE(label->text(), text);
    QCOMPARE(label->textFormat(), Qt::PlainText);  // "&" shows as itself
    QVERIFY(label->wordWrap());
  } else if (auto* button = qobject_cast<QPushButton*>(control)) {
    QCOMPARE(button->text(), text);
  } else if (auto* field = qobject_cast<CountField*>(control)) {
    QCOMPARE(field->text(), text);
  }
  // Numbers that no control has, and the preview before any map is loaded.
  QCOMPARE(s.window->control(0), s.window.get());
  // 1 and 2 are unused, 4 is the preview before any load, 6 lies just below CountField1 and 32
  // just past SpacingField10.
  for (int free : {1, 2, 4, 6, 32}) QCOMPARE(s.window->control(free), nullptr);
}

// Logical rectangles within the controls' parent. Row k lies at y = 350 + 30 (k - 1): row 1 at
// 350, row 10 at 620, so its 25-high label ends at 645, above the total at 660.
void MainWindowTest::geometry_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("logical");

  QTest::newRow("MapFileList") << "MapFileList" << QRect(10, 10, 300, 300);
  QTest::newRow("ProcessButton") << "ProcessButton" << QRect(10, 700, 100, 25);
  QTest::newRow("QuitButton") << "QuitButton" << QRect(200, 700, 100, 25);
  QTest::newRow("MapInfoLabel") << "MapInfoLabel" << QRect(10, 315, 300, 35);
  for (int k = 1; k <= 10; ++k) {
    const int y = 350 + 30 * (k - 1);
    QTest::addRow("PlantLabel%d", k)
        << QStringLiteral("PlantLabel%1").arg(k) << QRect(10, y, 50, 25);
    QTest::addRow("CountField%d", k)
        << QStringLiteral("CountField%1").arg(k) << QRect(60, y, 40, 20);
  }
  for (int k = 1; k <= 10; ++k) {
    QTest::addRow("SpacingField%d", k)
        << QStringLiteral("SpacingField%1").arg(k) << QRect(220, 350 + 30 * (k - 1), 90, 20);
  }
  QTest::newRow("SpacingHeading") << "SpacingHeading" << QRect(220, 333, 90, 16);
  QTest::newRow("TotalLabel") << "TotalLabel" << QRect(10, 660, 300, 25);
  QTest::newRow("WarningLabel") << "WarningLabel" << QRect(10, 750, 300, 45);
}

// Geometry is compared in the parent's coordinates, so a scrolled canvas does not change these
// values.
void MainWindowTest::geometry() {
  QFETCH(QString, name);
  QFETCH(QRect, logical);

  Session s;
  QVERIFY(s.ready());
  QWidget* control = s.window->findChild<QWidget*>(name);
  QVERIFY(control != nullptr);
  QCOMPARE(control->geometry(), logical);

  // Qt scales logical units by the device pixel ratio; the known case at 1.5 in pixels.
  const qreal ratio = s.ratio();
  // CountField2 sits at logical (60, 380) in the window with the canvas unscrolled; times 1.5 that
  // is (90, 570), and its 40 x 20 size becomes 60 x 30 device pixels.
  if (name == QLatin1String("CountField2") && qFuzzyCompare(ratio, 1.5)) {
    const QRectF device(QPointF(control->mapTo(s.window.get(), QPoint(0, 0))) * ratio,
                        QSizeF(control->size()) * ratio);
    QCOMPARE(device, QRectF(90, 570, 60, 30));
  }
}

// Title, the usual title-bar buttons, and no icon or palette of the window's own: its background
// must match the application palette.
void MainWindowTest::windowFeatures() {
  Session s;
  MainWindow* w = s.window.get();
  QCOMPARE(w->windowTitle(), QStringLiteral("Open Plant Map"));
  const Qt::WindowFlags flags = w->windowFlags();
  QVERIFY(flags & Qt::WindowCloseButtonHint);
  QVERIFY(flags & Qt::WindowTitleHint);
  QVERIFY(flags & Qt::WindowMaximizeButtonHint);
  QVERIFY(!w->testAttribute(Qt::WA_SetWindowIcon));
  QVERIFY(!w->testAttribute(Qt::WA_SetPalette));
  QCOMPARE(w->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Window));
  // The scale the run was started with is the one the window works at.
  QCOMPARE(w->devicePixelRatioF(), qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble());
}

// Worked cases: "fits" gives x = (1920 - 1502) / 2 = 209 and y = 0; "halves round down" gives
// (2000 - 1501) / 2 = 249.5 to 249 and (3000 - 2231) / 2 = 384.5 to 384; beside a panel, 100 + 366
// / 2 = 283 and 30 + 38 / 2 = 49; a window larger than the area goes to the area's edge on that
// axis, as the last two rows show.
void MainWindowTest::centredPosition_data() {
  QTest::addColumn<QRect>("available");
  QTest::addColumn<QSize>("outer");
  QTest::addColumn<QPoint>("position");

  QTest::newRow("fits") << QRect(0, 0, 1920, 1040) << QSize(1502, 1040) << QPoint(209, 0);
  QTest::newRow("halves round down") << QRect(0, 0, 2000, 3000) << QSize(1501, 2231)
                                     << QPoint(249, 384);
  QTest::newRow("area beside a panel") << QRect(100, 30, 1366, 738) << QSize(1000, 700)
                                       << QPoint(283, 49);
  QTest::newRow("larger both ways") << QRect(0, 0, 800, 600) << QSize(1500, 2200) << QPoint(0, 0);
  QTest::newRow("larger, area below a panel")
      << QRect(0, 40, 800, 560) << QSize(700, 2200) << QPoint(50, 40);
}

void MainWindowTest::centredPosition() {
  QFETCH(QRect, available);
  QFETCH(QSize, outer);
  QFETCH(QPoint, position);
  QCOMPARE(MainWindow::centredPosition(available, outer), position);
}

// Run once at the opening size and once at the minimum size, where scrolling matters most.
void MainWindowTest::windowFitsScreen_data() {
  QTest::addColumn<bool>("shrink");
  QTest::newRow("as opened") << false;
  QTest::newRow("shrunk as far as it goes") << true;
}

// The window opens within its screen's available area, title bar included, can be resized,
// and every control can be brought into view, by the scroll bar or by Tab.
void MainWindowTest::windowFitsScreen() {
  QFETCH(bool, shrink);
  Session s;
  QVERIFY(s.ready());
  MainWindow* w = s.window.get();
  // frameGeometry includes the title bar and border, so the whole window, decorations too, must
  // sit within the available area.
  const QRect available = w->screen()->availableGeometry();
  QVERIFY2(available.contains(w->frameGeometry()),
           qPrintable(QStringLiteral("%1,%2 %3x%4").arg(w->frameGeometry().x())
                          .arg(w->frameGeometry().y()).arg(w->frameGeometry().width())
                          .arg(w->frameGeometry().height())));
  // Minimum below maximum on both axes means the window can be resized, and the minimum must
  // itself fit the screen.
  QVERIFY(w->minimumSize().width() < w->maximumSize().width());
  QVERIFY(w->minimumSize().height() < w->maximumSize().height());
  QVERIFY(w->minimumSize().width() <= available.width());
  QVERIFY(w->minimumSize().height() <= available.height());
  if (shrink) {
    // QTRY_COMPARE polls, since the window system may apply the resize later.
    w->resize(w->minimumSize());
    QTRY_COMPARE(w->size(), w->minimumSize());
  }

  QStringList names{"MapFileList", "MapInfoLabel", "ProcessButton", "QuitButton",
                    "Pov37CheckBox", "TotalLabel", "WarningLabel", "LegendImage"};
  for (int k = 1; k <= 10; ++k) names << QStringLiteral("CountField%1").arg(k);
  for (const QString& name : names) {
    QWidget* control = w->findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    // Scrolls the control into view with no margin; the control must then lie within the window,
    // unless it is taller than the window itself and so cannot.
    w->controlsArea()->ensureWidgetVisible(control, 0, 0);
    const QRect shown(control->mapTo(w, QPoint(0, 0)), control->size());
    QVERIFY2(w->rect().contains(shown) || control->height() > w->height(), qPrintable(name));
  }

  // Tab reaches the buttons and scrolls them into view.
  w->controlsArea()->ensureWidgetVisible(s.list(), 0, 0);
  QApplication::setActiveWindow(w);
  QVERIFY(QTest::qWaitForWindowActive(w));
  s.list()->setFocus(Qt::TabFocusReason);
  // Tab from the list goes to the process button first, the order tabOrder checks in full.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QWidget* process = w->control(20);
  QVERIFY(process->hasFocus());
  QVERIFY(w->rect().contains(QRect(process->mapTo(w, QPoint(0, 0)), process->size())));
}

void MainWindowTest::tabOrder() {
  Session s;
  QVERIFY(s.ready());
  QApplication::setActiveWindow(s.window.get());
  QVERIFY(QTest::qWaitForWindowActive(s.window.get()));

  MapFileList* list = s.list();
  list->setFocus(Qt::OtherFocusReason);
  QVERIFY(list->hasFocus());

  // Scans numbers up to 41, the highest in ControlNumber, skipping the window itself; any other
  // focus widget is reported as "other: name" or "none" so a stray focus shows in the failure
  // message.
  const auto focusedName = [&s]() -> QString {
    for (int number = 0; number <= 41; ++number) {
      QWidget* control = s.window->control(number);
      if (number != 0 && control && control->hasFocus()) return control->objectName();
    }
    QWidget* focus = QApplication::focusWidget();
    return focus ? QStringLiteral("other: ") + focus->objectName() : QStringLiteral("none");
  };
  QStringList visited;
  // 24 presses: 3 buttons and box, 10 count fields, 10 spacing fields, then back round to the
  // list.
  for (int i = 0; i < 24; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited << focusedName();
  }
  QStringList expected{QStringLiteral("ProcessButton"), QStringLiteral("QuitButton"),
                       QStringLiteral("Pov37CheckBox")};
  for (int id = 1; id <= 10; ++id) expected << QStringLiteral("CountField%1").arg(id);
  for (int id = 1; id <= 10; ++id) expected << QStringLiteral("SpacingField%1").arg(id);
  expected << QStringLiteral("MapFileList");
  QCOMPARE(visited, expected);

  // Shift+Tab from the list wraps back to the last spacing field.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  QCOMPARE(focusedName(), QStringLiteral("SpacingField10"));
}

// Keypad Enter is sent with KeypadModifier, as a real keypad key arrives.
void MainWindowTest::enterPressesFocusedButton_data() {
  QTest::addColumn<int>("number");
  QTest::addColumn<int>("key");
  QTest::newRow("process, Return") << 20 << int(Qt::Key_Return);
  QTest::newRow("process, keypad Enter") << 20 << int(Qt::Key_Enter);
  QTest::newRow("quit, Return") << 21 << int(Qt::Key_Return);
}

void MainWindowTest::enterPressesFocusedButton() {
  QFETCH(int, number);
  QFETCH(int, key);
  Session s;
  QVERIFY(s.ready());
  QWidget* button = s.window->control(number);
  button->setFocus(Qt::TabFocusReason);
  QTest::keyClick(button, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
  // With nothing loaded and every count 0, the process button gives both messages, the one about
  // counts first; the quit button hides the window without any box.
  if (number == 20) {
    QCOMPARE(s.messages.texts(), (QStringList{"no plants to process", "no image map loaded"}));
    QVERIFY(s.window->isVisible());
  } else {
    QVERIFY(s.messages.shown.empty());
    QVERIFY(!s.window->isVisible());
  }
}

// The embedded bytes must equal the legend file named by PLANTSCATTER_LEGEND_PNG byte for byte,
// and the decoded picture must be 103 x 579 with opaque band colours in band rows and fully
// transparent white everywhere else.
void MainWindowTest::legendPictureRows() {
  QFile file(QStringLiteral(PLANTSCATTER_LEGEND_PNG));
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  const std::span<const uint8_t> embedded = embeddedLegendPng();
  QCOMPARE(QByteArray(reinterpret_cast<const char*>(embedded.data()), qsizetype(embedded.size())),
           bytes);

  Image legend;
  std::string error;
  QVERIFY2(plantscatter::decode_png_memory(embedded, &legend, &error), error.c_str());
  QCOMPARE(legend.width, 103u);
  QCOMPARE(legend.height, 579u);
  for (uint32_t y = 0; y < legend.height; ++y) {
    const Band* band = bandAt(int(y));
    const Rgb colour = band ? band->colour : Rgb{255, 255, 255};
    const uint8_t alpha = band ? 255 : 0;
    for (uint32_t x = 0; x < legend.width; ++x) {
      if (legend.pixel(x, y) != colour || legend.alpha(x, y) != alpha) {
        QFAIL(
            qPrintable(QStringLiteral("legend pixel %1,%2 is not the band table's").arg(x).arg(y)));
      }
    }
  }
}

// Band k lies level with row k at any scale factor, in its own colour with sharp edges, and
// covers none of the controls below the rows.
void MainWindowTest::legendLevelWithRows() {
  Session s;
  QVERIFY(s.ready());
  QVERIFY(s.messages.shown.empty());
  QWidget* legend = s.window->control(5);
  QVERIFY(legend != nullptr);
  // The legend's top at y 350 is the top of plant row 1; it must not cover the total, the warning
  // or the quit button.
  QCOMPARE(legend->pos(), QPoint(110, 350));
  for (int number : {17, 18, 21}) {
    QVERIFY2(!legend->geometry().intersects(s.window->control(number)->geometry()),
             qPrintable(s.window->control(number)->objectName()));
  }

  // Any grabbed pixel other than the window face or a band colour means the scaled legend was
  // blended at an edge.
  const qreal ratio = s.ratio();
  const QImage shown = grabDevicePixels(s.window.get(), legend->geometry());
  const QRgb face = s.window->palette().color(QPalette::Window).rgb();
  QSet<QRgb> allowed{face};
  for (const Band& band : kLegendBands) allowed.insert(rgbOf(band.colour));
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      if (!allowed.contains(shown.pixel(x, y))) {
        QFAIL(qPrintable(QStringLiteral("device pixel %1,%2 of the legend is a blend, %3")
                             .arg(x).arg(y).arg(shown.pixel(x, y), 0, 16)));
      }
    }
  }
  for (int k = 1; k <= 10; ++k) {
    // The middle of row k's count field, and its top and bottom edges, beside band k.
    for (int dy : {2, 10, 17}) {
      // At ratio 1, row k = 2 checks device rows 32, 40 and 47; at ratio 1.5 they become 48, 60
      // and 70 (floor of 70.5). Each must show band 2's colour at x = 20 logical units into the
      // legend.
      const int y = int(std::floor((30 * (k - 1) + dy) * ratio));
      QVERIFY2(y < shown.height(), qPrintable(QStringLiteral("row %1").arg(k)));
      QCOMPARE(shown.pixel(int(20 * ratio), y), rgbOf(kLegendBands[k - 1].colour));
    }
  }
}

// Every label, count field and legend band names its type's key colour; band 5, drawn in
// another orange, says so.
void MainWindowTest::keyColourToolTips() {
  // Each type's label tooltip is exactly "plant N: key colour R, G, B"; the count field's may go
  // on after that, which longCountsStayReadable uses.
  Session s;
  QVERIFY(s.ready());
  QWidget* legend = s.window->control(5);
  for (const plantscatter::PlantType& type : plantscatter::kPlantTypes) {
    const QString expected = QStringLiteral("plant %1: key colour %2, %3, %4")
                                 .arg(type.id).arg(type.key.r).arg(type.key.g).arg(type.key.b);
    QWidget* label = s.window->findChild<QWidget*>(QStringLiteral("PlantLabel%1").arg(type.id));
    QCOMPARE(label->toolTip(), expected);
    QVERIFY(s.field(type.id)->toolTip().startsWith(expected));

    // A point 10 units below the top of row k, inside band k, in the legend's own coordinates.
    const QPoint inBand(20, 30 * (type.id - 1) + 10);
    // The ToolTip help event is sent straight to the legend instead of hovering and waiting for
    // the tooltip delay.
    QHelpEvent help(QEvent::ToolTip, inBand, legend->mapToGlobal(inBand));
    QApplication::sendEvent(legend, &help);
    QVERIFY(QToolTip::isVisible());
    const QString tip = QToolTip::text();
    QVERIFY2(tip.startsWith(expected), qPrintable(tip));
    QCOMPARE(tip.contains(QStringLiteral("not the key colour")), type.id == 5);
    if (type.id == 5) QVERIFY(tip.contains(QStringLiteral("255, 132, 0")));
    // Hidden again so the next type's check cannot read the previous tip.
    QToolTip::hideText();
  }
}

// Three legends that cannot decode: no bytes, text bytes, and the first half of the real picture.
void MainWindowTest::legendFailure_data() {
  QTest::addColumn<QByteArray>("legend");
  const std::span<const uint8_t> real = embeddedLegendPng();
  QTest::newRow("empty") << QByteArray();
  QTest::newRow("not a picture") << QByteArray("legend");
  QTest::newRow("truncated") << QByteArray(reinterpret_cast<const char*>(real.data()),
                                           qsizetype(real.size() / 2));
}

void MainWindowTest::legendFailure() {
  QFETCH(QByteArray, legend);
  // A span over the row's QByteArray, which stays alive to the end of this test body.
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(legend.constData()),
                                       size_t(legend.size()));
  Session s(bytes);
  QVERIFY(s.ready());
  // Exactly one box, captioned "Error", and no legend control; the window must still build every
  // other control.
  QCOMPARE(s.messages.log(), QStringList{"[Error] Could not load embedded image."});
  QCOMPARE(s.window->control(5), nullptr);
  // The rest of the window works as usual.
  s.field(4)->setText(QStringLiteral("6"));
  // Count field 4 set to 6 still updates the total, so a failed legend leaves the counting intact.
  QCOMPARE(s.labelText(17), QStringLiteral("plant count: 6"));
}

// The total label keeps "total 0" until some field's text changes; rows whose keys are all refused
// therefore expect it unchanged, while a field emptied by Backspace gives "plant count: 0".
void MainWindowTest::countFieldEditing_data() {
  QTest::addColumn<QString>("clipboard");
  QTest::addColumn<QTestEventList>("events");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("total");

  // Typing, into a field that shows "0" with the cursor at its end.
  QTestEventList digits;
  digits.addKeyClicks(QStringLiteral("12"));
  // Typed after the starting "0": the text is "012" and counts as 12.
  QTest::newRow("digits") << "" << digits << "012"
                          << "plant count: 12";
  QTestEventList letter;
  letter.addKeyClick(Qt::Key_A);
  QTest::newRow("letter refused") << "" << letter << "0"
                                  << "total 0";
  QTestEventList minus;
  minus.addKeyClick(Qt::Key_Minus);
  QTest::newRow("minus refused") << "" << minus << "0"
                                 << "total 0";
  QTestEventList mixed;
  // Only 4, 5 and 6 go in; the letter, space, point and plus are refused, leaving "0456", which
  // counts as 456.
  mixed.addKeyClicks(QStringLiteral("4x 5.+6"));
  QTest::newRow("only digits go in") << "" << mixed << "0456"
                                     << "plant count: 456";
  QTestEventList altLetter;
  altLetter.addKeyClick(Qt::Key_B, Qt::AltModifier);
  QTest::newRow("alt letter refused") << "" << altLetter << "0"
                                      << "total 0";
  QTestEventList backspace;
  backspace.addKeyClick(Qt::Key_Backspace);
  QTest::newRow("backspace empties") << "" << backspace << ""
                                     << "plant count: 0";
  QTestEventList homeDelete;
  homeDelete.addKeyClicks(QStringLiteral("9"));
  homeDelete.addKeyClick(Qt::Key_Home);
  homeDelete.addKeyClick(Qt::Key_Delete);
  QTest::newRow("home and delete") << "" << homeDelete << "9"
                                   << "plant count: 9";
  QTestEventList arrows;
  arrows.addKeyClicks(QStringLiteral("5"));
  arrows.addKeyClick(Qt::Key_Left);
  arrows.addKeyClick(Qt::Key_Left);
  arrows.addKeyClicks(QStringLiteral("3"));
  QTest::newRow("arrows move the cursor") << "" << arrows << "305"
                                          << "plant count: 305";
  QTestEventList selectAll;
  selectAll.addKeyClick(Qt::Key_A, Qt::ControlModifier);
  selectAll.addKeyClicks(QStringLiteral("7"));
  QTest::newRow("select all and type") << "" << selectAll << "7"
                                       << "plant count: 7";
  QTestEventList undo;
  undo.addKeyClicks(QStringLiteral("8"));
  undo.addKeyClick(Qt::Key_Z, Qt::ControlModifier);
  // Undo takes the typed 8 back out, but the text did change twice, so the total shows the "plant
  // count" form.
  QTest::newRow("undo") << "" << undo << "0"
                        << "plant count: 0";

  // Pasting over the whole text; the text goes in as it is and counts by the text rule.
  const auto paste = [] {
    QTestEventList events;
    events.addKeyClick(Qt::Key_A, Qt::ControlModifier);
    events.addKeyClick(Qt::Key_V, Qt::ControlModifier);
    return events;
  };
  // Pasted text is not filtered. Expected counts: "12a" and "12 5" read 12, "007" reads 7, a
  // leading minus gives -3, "$1F" reads as hexadecimal 31 and "%101" as binary 5.
  QTest::newRow("paste 12a") << "12a" << paste() << "12a"
                             << "plant count: 12";
  QTest::newRow("paste empty") << "" << paste() << ""
                               << "plant count: 0";
  QTest::newRow("paste blanks") << " \t " << paste() << " \t "
                                << "plant count: 0";
  QTest::newRow("paste 007") << "007" << paste() << "007"
                             << "plant count: 7";
  QTest::newRow("paste 12 5") << "12 5" << paste() << "12 5"
                              << "plant count: 12";
  QTest::newRow("paste -3") << "-3" << paste() << "-3"
                            << "plant count: -3";
  QTest::newRow("paste $1F") << "$1F" << paste() << "$1F"
                             << "plant count: 31";
  QTest::newRow("paste %101") << "%101" << paste() << "%101"
                              << "plant count: 5";
  // A sign followed by a blank reads 0, while a leading tab before digits is skipped and "\t42"
  // reads 42.
  QTest::newRow("paste + 5") << "+ 5" << paste() << "+ 5"
                             << "plant count: 0";
  QTest::newRow("paste - 5") << "- 5" << paste() << "- 5"
                             << "plant count: 0";
  QTest::newRow("paste tab 42") << "\t42" << paste() << "\t42"
                                << "plant count: 42";
  // Expected: 2^64 reads 0, and 2^63 wraps to the most negative 64-bit value.
  QTest::newRow("paste 2^64") << "18446744073709551616" << paste() << "18446744073709551616"
                              << "plant count: 0";
  QTest::newRow("paste 2^63") << "9223372036854775808" << paste() << "9223372036854775808"
                              << "plant count: -9223372036854775808";
}

void MainWindowTest::countFieldEditing() {
  QFETCH(QString, clipboard);
  QFETCH(QTestEventList, events);
  QFETCH(QString, text);
  QFETCH(QString, total);

  Session s;
  QVERIFY(s.ready());
  // Rows that do not paste leave the clipboard unused; it is set for every row so a left-over
  // clipboard cannot leak in.
  QApplication::clipboard()->setText(clipboard);
  CountField* field = s.field(3);
  field->setFocus(Qt::OtherFocusReason);
  // The events go to the focused field in order, as typed.
  events.simulate(field);
  QCOMPARE(field->text(), text);
  QCOMPARE(s.labelText(17), total);
  // Every field but this one still counts 0.
  QCOMPARE(s.window->counts()[3], plantscatter::count_from_text(text.toStdString()));
}

// Counts 1 to 10 add to 55, and each field's count lands under its own type id.
void MainWindowTest::totalOfAllTenFields() {
  Session s;
  QVERIFY(s.ready());
  for (int id = 1; id <= 10; ++id) s.field(id)->setText(QString::number(id));
  QCOMPARE(s.labelText(17), QStringLiteral("plant count: 55"));
  for (int id = 1; id <= 10; ++id) QCOMPARE(s.window->counts()[id], int64_t{id});

  // The sum wraps around in 64 bits; fields that were not touched last still count.
  s.field(1)->setText(QStringLiteral("9223372036854775807"));
  QCOMPARE(s.labelText(17),
           QStringLiteral("plant count: -9223372036854775755"));  // 2^63 - 1 + 54, wrapped
  // "abc" counts 0, so type 10 drops from 10 to 0: -9223372036854775755 - 10 =
  // -9223372036854775765, the first field still at 2^63 - 1.
  s.field(10)->setText(QStringLiteral("abc"));
  QCOMPARE(s.labelText(17), QStringLiteral("plant count: -9223372036854775765"));
}

// The field holds at most 1,048,576 characters; a paste of one more over the selected text is cut
// to exactly that length.
void MainWindowTest::countFieldLengthLimit() {
  Session s;
  QVERIFY(s.ready());
  CountField* field = s.field(1);
  QCOMPARE(field->maxLength(), 1'048'576);
  QApplication::clipboard()->setText(QString(1'048'577, u'1'));
  field->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(field->text().size(), 1'048'576);
}

// The micro column is the spacing in millionths of a pixel: "2.5" becomes 2,500,000.
void MainWindowTest::spacingFieldEditing_data() {
  QTest::addColumn<QString>("clipboard");
  QTest::addColumn<QTestEventList>("events");
  QTest::addColumn<QString>("text");
  QTest::addColumn<qint64>("micro");

  // Typing, into a field that shows "0" with the cursor at its end.
  QTestEventList decimal;
  decimal.addKeyClicks(QStringLiteral("2.5"));
  QTest::newRow("decimal") << "" << decimal << "02.5" << qint64(2'500'000);
  QTestEventList twoPoints;
  twoPoints.addKeyClicks(QStringLiteral("1.2.3"));
  // Typing "1.2.3" keeps only the first point: "01.23", read as 1.23, or 1,230,000.
  QTest::newRow("second point refused") << "" << twoPoints << "01.23" << qint64(1'230'000);
  QTestEventList others;
  others.addKeyClicks(QStringLiteral("4x -,5e"));
  // Letters, space, minus, comma and "e" are all refused; "045" reads 45.
  QTest::newRow("only digits and a point") << "" << others << "045" << qint64(45'000'000);
  QTestEventList overPoint;
  overPoint.addKeyClicks(QStringLiteral("7.5"));
  overPoint.addKeyClick(Qt::Key_A, Qt::ControlModifier);
  overPoint.addKeyClicks(QStringLiteral(".25"));
  // The typed point replaces a selection that holds the field's only point, so it is let in: ".25"
  // reads 0.25.
  QTest::newRow("point typed over a selected one") << "" << overPoint << ".25" << qint64(250'000);
  QTestEventList backspace;
  backspace.addKeyClick(Qt::Key_Backspace);
  QTest::newRow("backspace empties") << "" << backspace << "" << qint64(0);

  // Pasted text goes in as it is and is read leniently.
  const auto paste = [] {
    QTestEventList events;
    events.addKeyClick(Qt::Key_A, Qt::ControlModifier);
    events.addKeyClick(Qt::Key_V, Qt::ControlModifier);
    return events;
  };
  // Pasted text is read up to where it stops making a number: "4.5 px" gives 4.5, "1.2.3" gives
  // 1.2, "abc" gives 0, and "-3" keeps its sign.
  QTest::newRow("paste 4.5 px") << "4.5 px" << paste() << "4.5 px" << qint64(4'500'000);
  QTest::newRow("paste 1.2.3") << "1.2.3" << paste() << "1.2.3" << qint64(1'200'000);
  QTest::newRow("paste -3") << "-3" << paste() << "-3" << qint64(-3'000'000);
  QTest::newRow("paste tab 6") << "\t6" << paste() << "\t6" << qint64(6'000'000);
  QTest::newRow("paste abc") << "abc" << paste() << "abc" << qint64(0);
}

void MainWindowTest::spacingFieldEditing() {
  QFETCH(QString, clipboard);
  QFETCH(QTestEventList, events);
  QFETCH(QString, text);
  QFETCH(qint64, micro);

  Session s;
  QVERIFY(s.ready());
  QApplication::clipboard()->setText(clipboard);
  SpacingField* field = s.spacingField(4);
  // Spacing fields share the count fields' length limit.
  QCOMPARE(field->maxLength(), 1'048'576);
  field->setFocus(Qt::OtherFocusReason);
  events.simulate(field);
  QCOMPARE(field->text(), text);
  QCOMPARE(s.window->spacings()[4], micro);
  // Type 3's field was not touched and keeps 0.
  QCOMPARE(s.window->spacings()[3], 0);
  // Spacings are no counts: the total stays as it was.
  QCOMPARE(s.labelText(17), QStringLiteral("total 0"));
}

// A count that fits shows as typed; one too long for the field shows shortened while unfocused,
// with a grouped tooltip line.
void MainWindowTest::longCountsStayReadable_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("grouped");  // empty: the text fits and is shown as it is
  QTest::newRow("fits") << "12" << "";
  QTest::newRow("100000") << "100000" << "100,000";
  QTest::newRow("int64 max") << "9223372036854775807" << "9,223,372,036,854,775,807";
  // "$FFFFFFFF" reads as hexadecimal, 4,294,967,295, and the tooltip groups that value, not the
  // text.
  QTest::newRow("hexadecimal") << "$FFFFFFFF" << "4,294,967,295";
}

// Without the focus a count too long for its field shows its start and an ellipsis, and the
// tooltip gives the number grouped in thousands; 100000 and 300000 no longer look alike.
void MainWindowTest::longCountsStayReadable() {
  QFETCH(QString, text);
  QFETCH(QString, grouped);
  Session s;
  QVERIFY(s.ready());
  CountField* field = s.field(5);
  // The focus goes to field 1 first, so field 5 is shown in its unfocused form.
  s.field(1)->setFocus(Qt::OtherFocusReason);
  field->setText(text);
  // Type 5's tooltip line; a count that fits adds nothing after it.
  const QString key = QStringLiteral("plant 5: key colour 255, 128, 0");
  if (grouped.isEmpty()) {
    QCOMPARE(field->shownText(), text);
    QCOMPARE(field->toolTip(), key);
    return;
  }
  const QString shown = field->shownText();
  // The shown text ends in an ellipsis, U+2026, and what comes before it is the start of the full
  // text.
  QVERIFY2(shown.endsWith(QChar(0x2026)) && shown.size() > 1 && text.startsWith(shown.chopped(1)),
           qPrintable(shown));
  QCOMPARE(field->toolTip(), key + "\ncount: " + grouped);

  // What the field draws tells its first digits apart.
  const QImage first = field->grab().toImage();
  QString other = text;
  // The first digit (after "$" for hexadecimal) becomes 7, so "100000" turns into "700000"; the
  // drawing must change, which it only does if the start of the number is in view.
  other[text.startsWith(u'$') ? 1 : 0] = u'7';
  field->setText(other);
  QVERIFY(field->grab().toImage() != first);
}

void MainWindowTest::loadsMapThroughList() {
  QTemporaryDir temp;
  QVERIFY(temp.isValid());
  // The canonical path removes links in the temporary path, so it matches the path the window
  // reports after a load.
  const QString root = QDir(temp.path()).canonicalPath();
  // forest.png: 5 x 4, type 1 everywhere but a red pixel and a transparent one.
  Image forest = filledImage(5, 4, {0, 255, 255});
  forest.set_pixel(2, 1, {255, 0, 0});
  // Four bytes per pixel, alpha last: offset 4 * 4 + 3 in row 3 is the alpha of pixel (4, 3), now
  // fully transparent.
  forest.row(3)[4 * 4 + 3] = 0;
  QVERIFY(writePng(forest, root + "/forest.png"));
  // Upper-case ".PNG" and undecodable bytes are both loads the window must ignore; the folder
  // named "old.png" must open like a folder.
  QVERIFY(writePng(filledImage(2, 2, {0, 0, 255}), root + "/SHOUT.PNG"));
  QVERIFY(writeBytes(root + "/broken.png", "not a picture"));
  QVERIFY(QDir(root).mkdir(QStringLiteral("old.png")));
  QVERIFY(writePng(filledImage(3, 2, {0, 255, 0}), root + "/old.png/INNER.PNG"));

  Session s;
  QVERIFY(s.ready());
  // A count set before any load, so the last checks can show that loading keeps it.
  s.field(1)->setText(QStringLiteral("3"));
  MapFileList* list = s.list();
  QVERIFY(openFolder(list, root));

  // Undecodable content, and a name without the lower-case ".png": nothing happens.
  QVERIFY(activate(list, QStringLiteral("broken.png"), Activation::DoubleClick));
  QVERIFY(activate(list, QStringLiteral("SHOUT.PNG"), Activation::Enter));
  // Neither attempt creates a preview or a map; the message list is checked empty at the end.
  QCOMPARE(s.window->control(4), nullptr);
  QCOMPARE(s.window->map(), nullptr);
  QCOMPARE(s.labelText(19), QStringLiteral(" ^  load .png map"));

  QVERIFY(activate(list, QStringLiteral("forest.png"), Activation::DoubleClick));
  const QString forestPath = root + "/forest.png";
  QCOMPARE(s.window->mapPath(), forestPath);
  // Path, four spaces, then width x height.
  QCOMPARE(s.labelText(19), forestPath + "    5 x 4");
  QPointer<QWidget> preview = s.window->control(4);
  QVERIFY(preview);
  QCOMPARE(preview->objectName(), QStringLiteral("MapPreview"));
  // Filling the window right of the controls, at 100 %.
  QVERIFY(preview->x() >= 320);
  QCOMPARE(preview->y(), 10);
  QCOMPARE(preview->geometry().right() + 1, s.window->width() - 10);
  QCOMPARE(preview->geometry().bottom() + 1, s.window->height() - 10);
  QCOMPARE(s.preview()->zoom(), 1.0);
  const QRect oldGeometry = preview->geometry();

  // One map pixel per device pixel; the transparent pixel shows the window.
  const QImage shown = grabDevicePixels(s.window.get(), QRect(s.mapOrigin(), QSize(10, 10)));
  const QRgb face = s.window->palette().color(QPalette::Window).rgb();
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 5; ++x) {
      const QRgb expected = forest.alpha(x, y) == 0 ? face : rgbOf(forest.pixel(x, y));
      QCOMPARE(shown.pixel(int(x), int(y)), expected);
    }
  }
  // Just right of and just below the map, the window face shows.
  QCOMPARE(shown.pixel(5, 0), face);
  QCOMPARE(shown.pixel(0, 4), face);

  // Failures after a load leave the loaded map as it is.
  QVERIFY(activate(list, QStringLiteral("broken.png"), Activation::Enter));
  QCOMPARE(s.window->mapPath(), forestPath);
  QCOMPARE(s.window->control(4), preview.data());
  QCOMPARE(s.labelText(19), forestPath + "    5 x 4");

  // A folder named like a map opens; a file inside it passes the test through the folder's
  // name and replaces the map, the preview and the label, but not the counts.
  QSignalSpy opened(list, &MapFileList::contentChanged);
  QVERIFY(activate(list, QStringLiteral("old.png"), Activation::DoubleClick));
  QVERIFY(opened.wait(kWaitMs));
  QCOMPARE(list->currentFolder(), root + "/old.png");
  // Opening a folder is no load: the map is still forest.png.
  QCOMPARE(s.window->mapPath(), forestPath);
  QVERIFY(activate(list, QStringLiteral("INNER.PNG"), Activation::Enter));
  const QString innerPath = root + "/old.png/INNER.PNG";
  QCOMPARE(s.window->mapPath(), innerPath);
  QCOMPARE(s.labelText(19), innerPath + "    3 x 2");
  // The QPointer went null: the old preview was deleted and a new one took its place, at the same
  // geometry.
  QVERIFY(!preview);
  QVERIFY(s.window->control(4) != nullptr);
  QCOMPARE(s.preview()->picture()->width, 3u);
  QCOMPARE(s.window->control(4)->geometry(), oldGeometry);
  // The count typed before the first load still counts after the second.
  QCOMPARE(s.labelText(17), QStringLiteral("plant count: 3"));
  QVERIFY(s.messages.shown.empty());
}

// A path too long for the label is cut in its folders, keeping its start, the file name and
// the size in sight; the tooltip and Ctrl+C give all of it. The warning is shown whole.
void MainWindowTest::mapInfoLabelShowsLongPaths() {
  QTemporaryDir temp;
  QString folder = QDir(temp.path()).canonicalPath();
  const QString shortPath = folder + "/a.png";
  QVERIFY(writePng(filledImage(5, 4, {0, 255, 255}), shortPath));
  // Six long folder names make the path much wider than the label's 300 x 35.
  for (int i = 0; i < 6; ++i) folder += QStringLiteral("/a_rather_long_folder_name_number_%1").arg(i);
  QVERIFY(QDir().mkpath(folder));
  const QString longPath = folder + "/forest_of_the_north.png";
  QVERIFY(writePng(filledImage(5, 4, {0, 255, 255}), longPath));

  Session s;
  QVERIFY(s.ready());
  auto* label = qobject_cast<PathLabel*>(s.window->control(19));
  QVERIFY(label != nullptr);
  const auto shown = [label] {
    QString text = label->text();
    // Zero-width spaces, U+200B, may appear as break points in the shown text; they are removed
    // before comparing.
    text.remove(QChar(0x200B));
    return text;
  };
  // The text, wrapped at the label's width, must need no more height or width than the label has.
  const auto fitsLabel = [label](const QString& text) {
    const QRect needed = label->fontMetrics().boundingRect(
        QRect(0, 0, label->width(), 100000), Qt::TextWordWrap, text);
    return needed.height() <= label->height() && needed.width() <= label->width();
  };

  QVERIFY(openFolder(s.list(), QFileInfo(shortPath).path()));
  QVERIFY(activate(s.list(), QStringLiteral("a.png"), Activation::Enter));
  QCOMPARE(shown(), shortPath + "    5 x 4");
  QVERIFY(!label->isElided());

  QVERIFY(openFolder(s.list(), folder));
  QVERIFY(activate(s.list(), QStringLiteral("forest_of_the_north.png"), Activation::Enter));
  const QString full = longPath + "    5 x 4";
  QCOMPARE(label->fullText(), full);
  QCOMPARE(label->toolTip(), full);
  QVERIFY(label->isElided());
  QVERIFY2(shown().contains(QChar(0x2026)), qPrintable(shown()));
  QVERIFY2(shown().endsWith(QStringLiteral("/forest_of_the_north.png    5 x 4")), qPrintable(shown()));
  // The shortened form keeps the path's first five characters and its file name with the size.
  QVERIFY2(shown().startsWith(longPath.left(5)), qPrintable(shown()));
  QVERIFY(fitsLabel(label->text()));

  // Selected with the mouse and copied with Ctrl+C: the whole path and size.
  QApplication::clipboard()->clear();
  // A click gives the label the focus, so Ctrl+C copies from it.
  QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(5, 5));
  QVERIFY(label->hasFocus());
  QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QApplication::clipboard()->text(), full);

  // The warning must fit its label whole, with no shortening.
  auto* warning = qobject_cast<QLabel*>(s.window->control(18));
  const QRect needed = warning->fontMetrics().boundingRect(
      QRect(0, 0, warning->width(), 100000), Qt::TextWordWrap, warning->text());
  QVERIFY(needed.height() <= warning->height());
}

// The preview starts at 100 %, zooms by keys, wheel and menu with sharp pixels, fits the
// whole map, pans by dragging, and frames the placed plants when zoomed out, on screen only.
void MainWindowTest::previewZoomsAndPans() {
  QTemporaryDir temp;
  const QString folder = QDir(temp.path()).canonicalPath();
  // Larger than any test screen; one type 1 pixel in the middle.
  Image map = filledImage(2000, 1500, {0, 0, 255});
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 8; ++x) map.set_pixel(x, y, Rgb{uint8_t(x * 30), uint8_t(y * 30), 77});
  }
  // The single type 1 pixel, placed in the middle, for the framing check at the end.
  map.set_pixel(1000, 750, {0, 255, 255});
  QVERIFY(writePng(map, folder + "/big.png"));

  Session s;
  QVERIFY(s.ready());
  QVERIFY(openFolder(s.list(), folder));
  QVERIFY(activate(s.list(), QStringLiteral("big.png"), Activation::Enter));
  MapPreview* preview = s.preview();
  QVERIFY(preview != nullptr);
  QCOMPARE(preview->zoom(), 1.0);
  QWidget* viewport = preview->viewport();
  const qreal ratio = s.ratio();
  QStringList menu;
  for (const QAction* action : preview->actions()) menu << action->text();
  // The preview's context menu lists these four actions in this order.
  QCOMPARE(menu, (QStringList{"Zoom in", "Zoom out", "Fit to window", "100 %"}));

  // Keys work wherever the focus is; two steps in from 100 % is 200 %, nearest pixel.
  QApplication::setActiveWindow(s.window.get());
  QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
  s.list()->setFocus(Qt::OtherFocusReason);
  // Ctrl+Plus goes to the file list's view, not the preview, so the zoom shortcuts must work
  // wherever the focus is.
  QTest::keyClick(s.list()->view(), Qt::Key_Plus, Qt::ControlModifier);
  QTest::keyClick(s.list()->view(), Qt::Key_Plus, Qt::ControlModifier);
  QCOMPARE(preview->zoom(), 2.0);
  // Scroll bars at 0 put map pixel (0, 0) at mapOrigin for the grab.
  preview->horizontalScrollBar()->setValue(0);
  preview->verticalScrollBar()->setValue(0);
  QImage shown = grabDevicePixels(s.window.get(), QRect(s.mapOrigin(), QSize(20, 20)));
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // At zoom 2 device pixel (x, y) must show map pixel (x / 2, y / 2) exactly, rounded down: no
      // blending between neighbours.
      QCOMPARE(shown.pixel(x, y), rgbOf(map.pixel(uint32_t(x / 2), uint32_t(y / 2))));
    }
  }
  QTest::keyClick(s.list()->view(), Qt::Key_Minus, Qt::ControlModifier);
  QCOMPARE(preview->zoom(), 1.5);
  QTest::keyClick(s.list()->view(), Qt::Key_1, Qt::ControlModifier);
  QCOMPARE(preview->zoom(), 1.0);

  // Ctrl+wheel zooms about the pointer: the pixel under it stays under it.
  const QPointF pointer(100, 80);
  const QPointF before = preview->pictureAt(pointer);
  QWheelEvent wheel(pointer, viewport->mapToGlobal(pointer), QPoint(), QPoint(0, 120),
                    Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &wheel);
  QVERIFY(preview->zoom() > 1.2);
  const QPointF after = preview->pictureAt(pointer);
  // The picture point under the pointer may move by less than 2 map pixels after the zoom.
  QVERIFY2(std::abs(after.x() - before.x()) < 2 && std::abs(after.y() - before.y()) < 2,
           qPrintable(QStringLiteral("%1,%2").arg(after.x()).arg(after.y())));

  // Dragging pans.
  QTest::keyClick(s.list()->view(), Qt::Key_1, Qt::ControlModifier);
  preview->horizontalScrollBar()->setValue(0);
  preview->verticalScrollBar()->setValue(0);
  // Dragging from (200, 200) to (150, 170), 50 left and 30 up, must move the view 50 right and 30
  // down from 0.
  QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(200, 200));
  QMouseEvent move(QEvent::MouseMove, QPointF(150, 170), viewport->mapToGlobal(QPointF(150, 170)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &move);
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(150, 170));
  QCOMPARE(preview->horizontalScrollBar()->value(), 50);
  QCOMPARE(preview->verticalScrollBar()->value(), 30);

  // Fit to window: all of the map in view.
  QTest::keyClick(s.list()->view(), Qt::Key_0, Qt::ControlModifier);
  QVERIFY(preview->isFitted());
  QVERIFY(preview->zoom() < 1);
  // The fitted map, 2000 zoom / ratio logical units wide, must fit the viewport with a one-unit
  // allowance, and neither scroll bar may scroll.
  QVERIFY(2000 * preview->zoom() / ratio <= viewport->width() + 1);
  QVERIFY(1500 * preview->zoom() / ratio <= viewport->height() + 1);
  QCOMPARE(preview->horizontalScrollBar()->maximum(), 0);
  QCOMPARE(preview->verticalScrollBar()->maximum(), 0);

  // The one plant shows framed at this zoom; the picture holds only its one marked pixel.
  s.field(1)->setText(QStringLiteral("1"));
  s.press(20);
  QCOMPARE(s.messages.texts(), QStringList{folder + "/big_export.inc"});
  // The map gets exactly one marker pixel and no black ones, so the frame around it is drawn on
  // screen only.
  QCOMPARE(countPixels(*s.window->map(), plantscatter::kMarkerColour), 1);
  QCOMPARE(countPixels(*s.window->map(), {0, 0, 0}), 0);
  const QImage framed = grabDevicePixels(viewport, viewport->rect());
  // The middle of map pixel (1000, 750) in device pixels; fitted, the scroll bars are at 0.
  const QPoint centre(int(std::floor(1000.5 * preview->zoom())),
                      int(std::floor(750.5 * preview->zoom())));
  // The frame radius is 3 logical units in device pixels but never under 3: ratio 1 gives 3, ratio
  // 1.5 gives lround(4.5) = 5.
  const int radius = std::max(3, int(std::lround(3 * ratio)));
  // The mark shows as 30, 30, 30 at the centre, black at the radius, white one pixel further out,
  // and map blue 4 past the radius.
  QCOMPARE(framed.pixel(centre), qRgb(30, 30, 30));
  QCOMPARE(framed.pixel(centre + QPoint(radius, 0)), qRgb(0, 0, 0));
  QCOMPARE(framed.pixel(centre + QPoint(0, -radius)), qRgb(0, 0, 0));
  QCOMPARE(framed.pixel(centre + QPoint(radius + 1, 0)), qRgb(255, 255, 255));
  QCOMPARE(framed.pixel(centre + QPoint(radius + 4, 0)), qRgb(0, 0, 255));
}

// A map whose type 2 pixels are few: two of them, at (0, 0) and (3, 1).
static QString writeScarceMap(const QString& folder) {
  // 4 x 3 of type 1, so 10 type 1 pixels and 2 type 2; an empty path string means the PNG could
  // not be written, and callers check for it.
  Image map = filledImage(4, 3, {0, 255, 255});
  map.set_pixel(0, 0, {0, 0, 255});
  map.set_pixel(3, 1, {0, 0, 255});
  const QString path = folder + "/scarce.png";
  return writePng(map, path) ? path : QString();
}

// Counts go into fields 1 onwards; loadMap says whether scarce.png is loaded first; messages are
// the expected box texts in order.
void MainWindowTest::processRefusals_data() {
  QTest::addColumn<QStringList>("counts");
  QTest::addColumn<bool>("loadMap");
  QTest::addColumn<QStringList>("messages");

  QTest::newRow("total 0, no map")
      << QStringList{} << false << QStringList{"no plants to process", "no image map loaded"};
  QTest::newRow("total 0, map") << QStringList{} << true << QStringList{"no plants to process"};
  // 4 and -4 sum to 0 and give the "no plants" message, not the one about a negative count.
  QTest::newRow("counts that cancel, map")
      << QStringList{"4", "-4"} << true << QStringList{"no plants to process"};
  // Their total wraps around to 0; processing must not take that for no plants.
  const QString most = QStringLiteral("9223372036854775807");
  const QString tooLarge = QStringLiteral(
      "the counts are too large: together they ask for more than 9223372036854775807 plants, "
      "the most a run can count");
  // Twice 2^63 - 1 plus 2 is 2^64, which wraps to 0; the expected message is still the one about
  // counts too large.
  QTest::newRow("counts that overflow, map")
      << QStringList{most, most, "2"} << true << QStringList{tooLarge};
  // 2^63 - 1 plus 1 wraps to the most negative value; the count message comes before the map
  // message.
  QTest::newRow("counts that overflow, no map")
      << QStringList{most, "1"} << false << QStringList{tooLarge, "no image map loaded"};
  QTest::newRow("total 5, no map")
      << QStringList{"5"} << false << QStringList{"no image map loaded"};
  QTest::newRow("negative count") << QStringList{"-3"} << true
                                  << QStringList{
                                         "The count of plant 1 is -3; a count cannot be negative."};
  QTest::newRow("negative count beside positive ones")
      << QStringList{"5", "1", "-2"} << true
      << QStringList{"The count of plant 3 is -2; a count cannot be negative."};
  // Type 2 asks for 3 plants where scarce.png has 2 pixels of its colour.
  QTest::newRow("too few pixels of a type")
      << QStringList{"1", "3"} << true
      << QStringList{
             "Not enough pixels of a plant's key colour; nothing was placed.\n"
             "plant 2: 3 requested, 2 pixels of its colour 0,0,255 in the map"};
  // Type 10 asks for 1 plant and the map has none of its grey.
  QTest::newRow("no pixels of a type")
      << QStringList{"0", "0", "0", "0", "0", "0", "0", "0", "0", "1"} << true
      << QStringList{
             "Not enough pixels of a plant's key colour; nothing was placed.\n"
             "plant 10: 1 requested, 0 pixels of its colour 128,128,128 in the map"};
}

void MainWindowTest::processRefusals() {
  QFETCH(QStringList, counts);
  QFETCH(bool, loadMap);
  QFETCH(QStringList, messages);

  QTemporaryDir temp;
  const QString folder = QDir(temp.path()).canonicalPath();
  QVERIFY(!writeScarceMap(folder).isEmpty());
  Session s;
  QVERIFY(s.ready());
  if (loadMap) {
    QVERIFY(openFolder(s.list(), folder));
    QVERIFY(activate(s.list(), QStringLiteral("scarce.png"), Activation::DoubleClick));
    QVERIFY(s.window->map() != nullptr);
  }
  for (int i = 0; i < counts.size(); ++i) s.field(i + 1)->setText(counts[i]);

  s.press(20);
  // Every box here has an empty caption.
  for (const Message& m : s.messages.shown) QCOMPARE(m.caption, QString());
  QCOMPARE(s.messages.texts(), messages);
  QVERIFY(!s.window->isProcessed());
  QVERIFY(s.window->plants().empty());
  // No export file and no marker pixels: a refusal changes nothing.
  QVERIFY(!QFile::exists(folder + "/scarce_export.inc"));
  if (loadMap) QCOMPARE(countPixels(*s.window->map(), plantscatter::kMarkerColour), 0);

  // A refusal is not the one run: the same press after mending the counts goes ahead.
  if (loadMap) {
    // Type 2 at 2, exactly its two pixels, which is enough.
    for (int id = 1; id <= 10; ++id) s.field(id)->setText(id == 2 ? "2" : "0");
    s.messages.shown.clear();
    s.press(20);
    QCOMPARE(s.messages.texts(), QStringList{folder + "/scarce_export.inc"});
    QVERIFY(s.window->isProcessed());
  }
}

void MainWindowTest::processWritesExportBesideMap() {
  QTemporaryDir temp;
  const QString folder = QDir(temp.path()).canonicalPath();
  // 6 x 5: type 1 on the top two rows, type 7 on the rest, one legend-orange pixel.
  Image original = filledImage(6, 5, {0, 255, 0});
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 6; ++x) original.set_pixel(x, y, {0, 255, 255});
  }
  // The legend's band 5 orange is no type's key colour, so it must stay unmarked.
  original.set_pixel(5, 4, {255, 132, 0});
  QVERIFY(writePng(original, folder + "/map.png"));
  const QString exportPath = folder + "/map_export.inc";

  Session s;
  QVERIFY(s.ready());
  QVERIFY(openFolder(s.list(), folder));
  QVERIFY(activate(s.list(), QStringLiteral("map.png"), Activation::DoubleClick));
  s.field(1)->setText(QStringLiteral("2"));
  s.field(7)->setText(QStringLiteral("3"));

  // While the path is shown the marks are on screen and the file is not written yet.
  bool checkedWhileShown = false;
  // Runs while the path box is up: the file must not exist yet, and the five marks must already be
  // on screen.
  s.messages.onShow = [&](const Message&) {
    QVERIFY(!QFile::exists(exportPath));
    const QImage shown = grabDevicePixels(s.window.get(), QRect(s.mapOrigin(), QSize(10, 10)));
    int marks = 0;
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 6; ++x) marks += shown.pixel(x, y) == qRgb(30, 30, 30);
    }
    // 2 plants of type 1 and 3 of type 7.
    QCOMPARE(marks, 5);
    checkedWhileShown = true;
  };
  s.press(20);
  QVERIFY(checkedWhileShown);
  QCOMPARE(s.messages.log(), QStringList{"[] " + exportPath});
  QVERIFY(s.window->isProcessed());

  const QStringList lines = readLines(exportPath);
  // 21 header lines, then 6 lines per plant.
  QVERIFY(lines.size() > 21 + 5 * 6);
  QCOMPARE(lines[0], QStringLiteral("// pixel map data  v.06 - velbrin 07.21.26 "));
  QCOMPARE(lines[1], "// plant image: " + folder + "/map.png    6 x 5");
  QCOMPARE(lines[10], "#declare plant_map = \"" + folder + "/map.png\"");
  // plant_count is the number of plants, and plant_map_scale is <width, 1, height>.
  QCOMPARE(lines[11], QStringLiteral("#declare plant_count = 5 ;"));
  QCOMPARE(lines[12], QStringLiteral("#declare plant_map_scale = <6, 1, 5> ; "));
  // The array's first dimension is one more than the plant count: 5 plants give [6];
  // povRay37Form's 3 give [4].
  QCOMPARE(lines[19], QStringLiteral("#declare array_plants = array mixed [6][5]  ;"));

  // Each row names a pixel of its type's key colour on the map as loaded, now marked.
  const Image& marked = *s.window->map();
  QCOMPARE(countPixels(marked, plantscatter::kMarkerColour), 5);
  QCOMPARE(countPixels(marked, {255, 132, 0}), 1);
  const QRegularExpression idLine(
      QStringLiteral(R"(^#declare array_plants \[(\d+)\]\[0\] = (\d+) ;$)"));
  const QRegularExpression posLine(
      QStringLiteral(R"(^#declare array_plants \[(\d+)\]\[1\] = <(\d+), 0, (\d+)> ;$)"));
  const std::vector<int> expectedIds{1, 1, 7, 7, 7};
  for (int row = 1; row <= 5; ++row) {
    const int first = 21 + (row - 1) * 6;
    const QRegularExpressionMatch id = idLine.match(lines[first]);
    const QRegularExpressionMatch pos = posLine.match(lines[first + 1]);
    QVERIFY2(id.hasMatch() && pos.hasMatch(), qPrintable(lines[first]));
    QCOMPARE(id.captured(1).toInt(), row);
    QCOMPARE(id.captured(2).toInt(), expectedIds[size_t(row - 1)]);
    const uint32_t x = pos.captured(2).toUInt();
    // The file's third coordinate counts from the bottom: z = height - y, so a z of 5 on this
    // 5-row map means pixel row 0.
    const uint32_t y = 5 - pos.captured(3).toUInt();
    QCOMPARE(original.pixel(x, y), plantscatter::plant_type(expectedIds[size_t(row - 1)]).key);
    QCOMPARE(marked.pixel(x, y), plantscatter::kMarkerColour);
    // The window's plants() are in the same order as the file's rows.
    const plantscatter::PlantRecord& plant = s.window->plants()[size_t(row - 1)];
    QCOMPARE(plant.x, x);
    QCOMPARE(plant.y, y);
  }
  QCOMPARE(lines[21 + 4 * 6 + 5], QString());
}

void MainWindowTest::processWithSpacing() {
  QTemporaryDir temp;
  const QString folder = QDir(temp.path()).canonicalPath();
  // 60 x 40: type 3 on the left half, type 7 on the right.
  Image original = filledImage(60, 40, {0, 255, 0});
  for (uint32_t y = 0; y < 40; ++y) {
    for (uint32_t x = 0; x < 30; ++x) original.set_pixel(x, y, {255, 0, 255});
  }
  const QString mapPath = folder + "/spaced.png";
  QVERIFY(writePng(original, mapPath));
  const QString exportPath = folder + "/spaced_export.inc";

  Session s;
  QVERIFY(s.ready());
  QVERIFY(openFolder(s.list(), folder));
  QVERIFY(activate(s.list(), QStringLiteral("spaced.png"), Activation::DoubleClick));
  s.field(3)->setText(QStringLiteral("400"));
  s.field(7)->setText(QStringLiteral("25"));
  // A negative spacing is refused before placement starts.
  s.spacingField(3)->setText(QStringLiteral("-2"));

  // A negative spacing and a count that cannot fit are refused; both can be mended.
  s.press(20);
  QCOMPARE(s.messages.texts(),
           QStringList{"The spacing of plant 3 is -2; a spacing cannot be negative."});
  s.spacingField(3)->setText(QStringLiteral("5"));
  s.spacingField(7)->setText(QStringLiteral("4.5"));
  s.messages.shown.clear();
  s.press(20);
  QCOMPARE(s.messages.shown.size(), size_t(1));
  QVERIFY2(s.messages.shown[0].text.startsWith(
               "Not enough room for the plants at their spacing; nothing was placed.\n"
               "plant 3: 400 requested, only "),
           qPrintable(s.messages.shown[0].text));
  QVERIFY(s.messages.shown[0].text.endsWith(
      " could be placed 5 px apart on the 1200 pixels of its colour"));
  QVERIFY(!s.window->isProcessed());
  QCOMPARE(countPixels(*s.window->map(), plantscatter::kMarkerColour), 0);

  s.field(3)->setText(QStringLiteral("20"));
  s.messages.shown.clear();
  s.press(20);
  QCOMPARE(s.messages.texts(), QStringList{exportPath});
  QVERIFY(s.window->isProcessed());

  // The same plants and the same file as the core gives for the map, counts and spacings
  // with the session's seed; the command line runs the same core on the same draws.
  plantscatter::PlantCounts counts;
  counts[3] = 20;
  counts[7] = 25;
  plantscatter::PlantSpacings spacings;
  spacings[3] = 5'000'000;
  spacings[7] = 4'500'000;
  plantscatter::Random random(kSeed);
  std::vector<plantscatter::PlantRecord> plants;
  std::string error;
  // The refused run drew its keys from the session's source too.
  counts[3] = 400;
  // Replaying the refused run first makes this source consume the same draws as the session's
  // before the successful run.
  QVERIFY(!plantscatter::scatter_image(original, counts, random, &plants, &error, {}, spacings));
  counts[3] = 20;
  QVERIFY(plantscatter::scatter_image(original, counts, random, &plants, &error, {}, spacings));
  QVERIFY(s.window->plants() == plants);
  const std::string mapPathText = mapPath.toStdString();
  plantscatter::ExportInput input;
  input.map_path = mapPathText;
  input.width = 60;
  input.height = 40;
  input.plants = plants;
  const QString corePath = folder + "/core.inc";
  // The export writer draws from the same source too, so the window's file and this one must match
  // byte for byte.
  QVERIFY(plantscatter::write_export_file(
      input, random, plantscatter::path_from_utf8(corePath.toStdString()), &error));
  QFile windowFile(exportPath), coreFile(corePath);
  QVERIFY(windowFile.open(QIODevice::ReadOnly) && coreFile.open(QIODevice::ReadOnly));
  QCOMPARE(windowFile.readAll(), coreFile.readAll());

  for (size_t i = 0; i < plants.size(); ++i) {
    for (size_t j = i + 1; j < plants.size(); ++j) {
      // Each pair must be at least the mean of their spacings apart: 5 for two type 3 plants, 4.75
      // for a mixed pair, 4.5 for two type 7.
      const double need = ((plants[i].type_id == 3 ? 5 : 4.5) + (plants[j].type_id == 3 ? 5 : 4.5)) / 2;
      const double dx = double(plants[i].x) - plants[j].x, dy = double(plants[i].y) - plants[j].y;
      QVERIFY(dx * dx + dy * dy >= need * need);
    }
  }
}

void MainWindowTest::processOnlyOnce() {
  QTemporaryDir temp;
  const QString folder = QDir(temp.path()).canonicalPath();
  const QString mapPath = writeScarceMap(folder);
  QVERIFY(!mapPath.isEmpty());
  const QString exportPath = folder + "/scarce_export.inc";

  Session s;
  QVERIFY(s.ready());
  QVERIFY(openFolder(s.list(), folder));
  QVERIFY(activate(s.list(), QStringLiteral("scarce.png"), Activation::DoubleClick));
  // 4 of the 10 type 1 pixels.
  s.field(1)->setText(QStringLiteral("4"));
  s.press(20);
  QCOMPARE(s.messages.texts(), QStringList{exportPath});
  const std::vector<plantscatter::PlantRecord> placed = s.window->plants();
  QCOMPARE(placed.size(), size_t{4});
  // The export is removed so that a second write would show up as a new file.
  QVERIFY(QFile::remove(exportPath));

  // Same counts, other counts, the map loaded again: no second run, no file, no message.
  s.press(20);
  s.field(2)->setText(QStringLiteral("1"));
  s.press(20);
  // Loading the same map again gives an unmarked copy, yet the window stays processed.
  QVERIFY(activate(s.list(), QStringLiteral("scarce.png"), Activation::Enter));
  QCOMPARE(countPixels(*s.window->map(), plantscatter::kMarkerColour), 0);
  s.press(20);
  // Only the first run's path box: three presses later, no second file and no new message.
  QCOMPARE(s.messages.texts(), QStringList{exportPath});
  QVERIFY(!QFile::exists(exportPath));
  QVERIFY(s.window->plants() == placed);

  // The messages about the counts and the map still come.
  for (int id = 1; id <= 10; ++id) s.field(id)->setText(QStringLiteral("0"));
  // With every count 0 the count message still comes, even after the one run.
  s.press(20);
  QCOMPARE(s.messages.texts(), (QStringList{exportPath, "no plants to process"}));
}

void MainWindowTest::exportNeverReplacesTheMap_data() {
  QTest::addColumn<bool>("symbolic");
  QTest::newRow("symbolic link") << true;
  QTest::newRow("hard link") << false;
}

// An export name that already leads to the map, through a link: the map stays as it was.
void MainWindowTest::exportNeverReplacesTheMap() {
  // The export name is made a link to the map; processing must refuse to write through it.
  QFETCH(bool, symbolic);
  QTemporaryDir temp;
  const QString folder = QDir(temp.path()).canonicalPath();
  const QString mapPath = writeScarceMap(folder);
  QVERIFY(!mapPath.isEmpty());
  const QString exportPath = folder + "/scarce_export.inc";
  // A symbolic link with the relative target scarce.png in the same folder, or a hard link made
  // through POSIX link(), which returns 0 on success.
  QVERIFY(symbolic ? QFile::link(QStringLiteral("scarce.png"), exportPath)
                   : ::link(QFile::encodeName(mapPath).constData(),
                            QFile::encodeName(exportPath).constData()) == 0);
  QFile mapFile(mapPath);
  QVERIFY(mapFile.open(QIODevice::ReadOnly));
  const QByteArray before = mapFile.readAll();
  mapFile.close();

  Session s;
  QVERIFY(s.ready());
  QVERIFY(openFolder(s.list(), folder));
  QVERIFY(activate(s.list(), QStringLiteral("scarce.png"), Activation::DoubleClick));
  s.field(2)->setText(QStringLiteral("2"));
  s.press(20);
  // The path box comes first, then the refusal naming the export path.
  QCOMPARE(s.messages.texts(),
           (QStringList{exportPath, "refusing to write the export to " + exportPath +
                                        ": it is the map itself, which would be lost"}));
  QVERIFY(mapFile.open(QIODevice::ReadOnly));
  QVERIFY(mapFile.readAll() == before);
  // Only the map and the link remain: no temporary file was left.
  QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);
}

// Tick state, the folder's name, and the array line the export must hold; the last row's folder
// name has a non-ASCII character.
void MainWindowTest::povRay37Form_data() {
  QTest::addColumn<bool>("tick");
  QTest::addColumn<QString>("folderName");
  QTest::addColumn<QString>("arrayLine");
  QTest::newRow("off: the 3.8 form") << false << "maps"
                                     << "#declare array_plants = array mixed [4][5]  ;";
  QTest::newRow("ticked: the 3.7 form") << true << "maps"
                                        << "#declare array_plants_id = array [4] ;";
  QTest::newRow("ticked, a path 3.7 cannot open")
      << true << QString::fromUtf8("k\xc3\xa4rten") << "#declare array_plants_id = array [4] ;";
}

// The check box picks the form; after the write the process button's tooltip tells where
// the file went, and no further box interrupts.
void MainWindowTest::povRay37Form() {
  QFETCH(bool, tick);
  QFETCH(QString, folderName);
  QFETCH(QString, arrayLine);

  QTemporaryDir temp;
  const QString folder = QDir(temp.path()).canonicalPath() + "/" + folderName;
  QVERIFY(QDir().mkpath(folder));
  QVERIFY(!writeScarceMap(folder).isEmpty());
  const QString exportPath = folder + "/scarce_export.inc";
  Session s;
  QVERIFY(s.ready());
  // The check box is control 40, starts unticked, and overlaps no other control.
  auto* box = qobject_cast<QCheckBox*>(s.window->control(40));
  QVERIFY(box != nullptr);
  QCOMPARE(box->text(), QStringLiteral("POV-Ray 3.7 form"));
  QVERIFY(!box->isChecked());
  for (int number : {3, 17, 18, 19, 20, 21}) {
    QVERIFY(!box->geometry().intersects(s.window->control(number)->geometry()));
  }
  // No tooltip on the process button before a run.
  QCOMPARE(s.window->control(20)->toolTip(), QString());

  QVERIFY(openFolder(s.list(), folder));
  QVERIFY(activate(s.list(), QStringLiteral("scarce.png"), Activation::Enter));
  s.field(1)->setText(QStringLiteral("3"));
  // Clicked 8 units from its left edge, on the indicator.
  if (tick) QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
  QCOMPARE(box->isChecked(), tick);
  s.press(20);
  QCOMPARE(s.messages.texts(), QStringList{exportPath});
  const QStringList lines = readLines(exportPath);
  QVERIFY(lines.contains(arrayLine));
  // The 3.8 array line appears only when the box is not ticked.
  QCOMPARE(lines.contains(QStringLiteral("#declare array_plants = array mixed [4][5]  ;")), !tick);
  // After the run the process button's tooltip holds the export path and says it runs once; the
  // warning about a path the 3.7 form cannot open appears only for the non-ASCII folder.
  const QString tip = s.window->control(20)->toolTip();
  QVERIFY2(tip.contains(exportPath) && tip.contains(QStringLiteral("once per run")),
           qPrintable(tip));
  QCOMPARE(tip.contains(QStringLiteral("cannot open this map")), folderName != "maps");
}

// A write that fails undoes the run; the next press works on the map and counts then shown,
// not on those of the failed run.
void MainWindowTest::failedWriteIsUndoneAndRetryUsesWhatIsShown() {
  QTemporaryDir temp;
  const QString root = QDir(temp.path()).canonicalPath();
  const QString folder = root + "/blocked";
  QVERIFY(QDir().mkpath(folder));
  QVERIFY(!writeScarceMap(folder).isEmpty());
  const QString blockedExport = folder + "/scarce_export.inc";
  // A folder named like the export stops the write.
  QVERIFY(QDir(folder).mkdir(QStringLiteral("scarce_export.inc")));
  // 3 x 2 of type 7, 6 pixels, in the parent folder.
  QVERIFY(writePng(filledImage(3, 2, {0, 255, 0}), root + "/tiny.png"));
  const QString tinyExport = root + "/tiny_export.inc";

  Session s;
  QVERIFY(s.ready());
  QVERIFY(openFolder(s.list(), folder));
  QVERIFY(activate(s.list(), QStringLiteral("scarce.png"), Activation::DoubleClick));
  s.field(2)->setText(QStringLiteral("2"));
  s.press(20);
  // The path box, then "it is a folder".
  QCOMPARE(s.messages.texts(),
           (QStringList{blockedExport, "cannot write " + blockedExport + ": it is a folder"}));
  // Back as before the press: no marks on the map or on screen, nothing placed.
  QVERIFY(!s.window->isProcessed());
  QVERIFY(s.window->plants().empty());
  QCOMPARE(countPixels(*s.window->map(), plantscatter::kMarkerColour), 0);
  QCOMPARE(countPixels(*s.window->map(), {0, 0, 255}), 2);
  const QImage shown = grabDevicePixels(s.window.get(), QRect(s.mapOrigin(), QSize(4, 3)));
  // The screen shows the map's blue again at pixel (0, 0): the on-screen mark was undone too.
  QCOMPARE(shown.pixel(0, 0), qRgb(0, 0, 255));

  // Up a folder, another map, other counts: the press processes what the window shows.
  QSignalSpy opened(s.list(), &MapFileList::contentChanged);
  // ".." opens the parent folder, which ends with contentChanged.
  QVERIFY(activate(s.list(), QStringLiteral(".."), Activation::Enter));
  QVERIFY(opened.wait(kWaitMs));
  QVERIFY(activate(s.list(), QStringLiteral("tiny.png"), Activation::Enter));
  QCOMPARE(s.window->mapPath(), root + "/tiny.png");
  s.field(2)->setText(QStringLiteral("0"));
  s.field(7)->setText(QStringLiteral("4"));
  s.messages.shown.clear();
  s.press(20);
  QCOMPARE(s.messages.texts(), QStringList{tinyExport});
  QVERIFY(s.window->isProcessed());
  const QStringList lines = readLines(tinyExport);
  QVERIFY(lines.size() > 21 + 4 * 6);
  QCOMPARE(lines[1], "// plant image: " + root + "/tiny.png    3 x 2");
  QCOMPARE(lines[11], QStringLiteral("#declare plant_count = 4 ;"));
  for (int row = 1; row <= 4; ++row) {
    // All four rows are type 7: the counts now shown, not the failed run's type 2.
    QCOMPARE(lines[21 + (row - 1) * 6], QStringLiteral("#declare array_plants [%1][0] = 7 ;").arg(row));
  }
  // The folder that blocked the write is still a folder.
  QVERIFY(QFileInfo(blockedExport).isDir());

  // Written once, it is not written again.
  QVERIFY(QFile::remove(tinyExport));
  s.messages.shown.clear();
  // After a successful run another press gives no box at all.
  s.press(20);
  QVERIFY(s.messages.shown.empty());
  QVERIFY(!QFile::exists(tinyExport));
}

// Runs `mount` with the arguments; false when this system does not let the test mount.
static bool mount(const QStringList& arguments) {
  // Failing to start, a crash, or a non-zero exit all count as not allowed, and the callers skip.
  QProcess process;
  process.start(QStringLiteral("mount"), arguments);
  return process.waitForFinished(kWaitMs) && process.exitStatus() == QProcess::NormalExit &&
         process.exitCode() == 0;
}

// Unmounts whatever the test mounted at `path` when it goes.
struct MountGuard {
  // Set once a mount succeeds; declared before the mount so QSKIP or a failed check still unmounts
  // when the test ends, and cleared after a manual unmount so it does not run twice.
  QString path;
  ~MountGuard() {
    if (!path.isEmpty()) QProcess::execute(QStringLiteral("umount"), {path});
  }
};

// fault names the setup; reason is the text expected after the path in the failure box.
void MainWindowTest::writeFaultsLeaveTheWindowWorking_data() {
  QTest::addColumn<QString>("fault");
  QTest::addColumn<QString>("reason");
  QTest::newRow("read-only export") << "read-only export" << "the file is read-only";
  QTest::newRow("folder gone") << "folder gone" << "No such file or directory";
  QTest::newRow("disk full") << "disk full" << "No space left on device";
  QTest::newRow("read-only folder") << "read-only folder" << "Read-only file system";
}

// Each fault gets its message box with the path and the reason; the earlier export stays as it
// was, no temporary file is left, and once the fault is gone the next press writes the file.
void MainWindowTest::writeFaultsLeaveTheWindowWorking() {
  QFETCH(QString, fault);
  QFETCH(QString, reason);

  QTemporaryDir temp;
  const QString folder = QDir(temp.path()).canonicalPath() + "/maps";
  QVERIFY(QDir().mkpath(folder));
  MountGuard mounted;
  if (fault == "disk full") {
    // Room for the map and a small earlier export, not for 1,000 plants (about 250 KB).
    if (!mount({"-t", "tmpfs", "-o", "size=64k", "tmpfs", folder})) {
      QSKIP("mounting a small tmpfs is not allowed here, so a full disk cannot be made");
    }
    mounted.path = folder;
  }
  const QString exportPath = folder + "/forest_export.inc";
  QVERIFY(writePng(filledImage(40, 30, {0, 0, 255}), folder + "/forest.png"));
  QVERIFY(writeBytes(exportPath, "earlier export\r\n"));
  if (fault == "read-only export") {
    // Read bits only: the owner loses write permission on the earlier export.
    QVERIFY(QFile::setPermissions(exportPath, QFile::ReadOwner | QFile::ReadGroup |
                                                  QFile::ReadOther));
  }
  if (fault == "read-only folder") {
    // A read-only mount stops root too, where permission bits would not.
    if (!mount({"--bind", folder, folder})) QSKIP("bind mounts are not allowed here");
    mounted.path = folder;
    if (!mount({"-o", "remount,ro,bind", folder})) QSKIP("read-only remounts are not allowed here");
  }

  Session s;
  QVERIFY(s.ready());
  QVERIFY(openFolder(s.list(), folder));
  QVERIFY(activate(s.list(), QStringLiteral("forest.png"), Activation::Enter));
  QVERIFY(s.window->map() != nullptr);
  // 1000 of the 1200 type 2 pixels in the 40 x 30 map; the output for that many plants does not
  // fit the small tmpfs.
  s.field(2)->setText(QStringLiteral("1000"));
  // Removed after the load and before the press, so the map is in memory but its folder is gone.
  if (fault == "folder gone") QVERIFY(QDir(folder).removeRecursively());

  s.press(20);
  QCOMPARE(s.messages.texts(),
           (QStringList{exportPath, "cannot write " + exportPath + ": " + reason}));
  QVERIFY(!s.window->isProcessed());
  QCOMPARE(countPixels(*s.window->map(), plantscatter::kMarkerColour), 0);
  // Only the map and the earlier export remain, so no temporary file is left behind.
  const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
  if (fault == "folder gone") {
    QVERIFY(!QFileInfo::exists(folder));
  } else {
    QCOMPARE(left, (QStringList{"forest.png", "forest_export.inc"}));
    // The earlier export is unchanged; the trailing empty string comes from its final CRLF.
    QCOMPARE(readLines(exportPath), (QStringList{"earlier export", ""}));
  }

  // The window goes on: counts still add up, and with the fault gone the counts now shown
  // are placed and written.
  s.field(2)->setText(QStringLiteral("900"));
  QCOMPARE(s.labelText(17), QStringLiteral("plant count: 900"));
  if (fault == "read-only export") {
    QVERIFY(QFile::setPermissions(exportPath, QFile::ReadOwner | QFile::WriteOwner));
  } else if (fault == "folder gone") {
    QVERIFY(QDir().mkpath(folder));
  } else {
    // Unmounting returns the folder to the plain file system beneath; the guard's path is cleared
    // so it does not unmount again.
    QProcess::execute(QStringLiteral("umount"), {folder});
    mounted.path.clear();
  }
  s.messages.shown.clear();
  s.press(20);
  QCOMPARE(s.messages.texts(), QStringList{exportPath});
  const QStringList lines = readLines(exportPath);
  QVERIFY(lines.size() > 21);
  // The file holds 900, the count shown at the press, not the failed run's 1000.
  QCOMPARE(lines[11], QStringLiteral("#declare plant_count = 900 ;"));
}

void MainWindowTest::awkwardMapPaths_data() {
  QTest::addColumn<QString>("folderName");
  QTest::addColumn<QString>("fileName");
  QTest::addColumn<QString>("exportName");  // empty: refused with `refusal`
  QTest::addColumn<QString>("refusal");

  // The folder, the map's file name, the expected export name, and the refusal text when no export
  // is written.
  QTest::newRow("non-ASCII") << QString::fromUtf8("w\xc3\xa4lder \xe6\x97\xa5") << "karte.png"
                             << "karte_export.inc" << QString();
  QTest::newRow("spaces") << "my maps" << "forest map.png" << "forest map_export.inc"
                          << QString();
  QTest::newRow("double quote") << "maps" << "say \"hi\".png" << "say \"hi\"_export.inc"
                                << QString();
  // A map named ".png" has an empty base, so its export is "_export.inc".
  QTest::newRow("four characters") << "maps" << ".png" << "_export.inc" << QString();
  // An export name of 255 bytes, the most the file system takes: the temporary file's name
  // must not be longer.
  const QString longBase(244, QLatin1Char('m'));
  QTest::newRow("longest export name") << "maps" << longBase + ".png" << longBase + "_export.inc"
                                       << QString();
  // A line break or a backslash in the path is refused instead of written.
  QTest::newRow("line break") << "maps" << "a\nb.png" << QString()
                              << "the map path holds a control character (byte 10)";
  QTest::newRow("backslash") << "maps" << "a\\b.png" << QString()
                             << "the map's path holds a backslash";
}

// Each name either gives a file whose map string reads back as the map's path, or a message
// box; the window works on either way.
void MainWindowTest::awkwardMapPaths() {
  QFETCH(QString, folderName);
  QFETCH(QString, fileName);
  QFETCH(QString, exportName);
  QFETCH(QString, refusal);

  QTemporaryDir temp;
  const QString folder = QDir(temp.path()).canonicalPath() + "/" + folderName;
  QVERIFY(QDir().mkpath(folder));
  const QString mapPath = folder + "/" + fileName;
  QVERIFY(writePng(filledImage(4, 3, {0, 0, 255}), mapPath));

  Session s;
  QVERIFY(s.ready());
  QVERIFY(openFolder(s.list(), folder));
  QVERIFY(activate(s.list(), fileName, Activation::DoubleClick));
  QCOMPARE(s.window->mapPath(), mapPath);
  s.field(2)->setText(QStringLiteral("2"));
  s.press(20);

  // One box, no run, and only the map in the folder; hidden files are listed so a hidden temporary
  // would show.
  if (exportName.isEmpty()) {
    QCOMPARE(s.messages.texts().size(), 1);
    QVERIFY2(s.messages.texts()[0].contains(refusal), qPrintable(s.messages.texts()[0]));
    QVERIFY(!s.window->isProcessed());
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{fileName});
    // Still working: another map loads and is processed.
    QVERIFY(writePng(filledImage(4, 3, {0, 0, 255}), folder + "/plain.png"));
    QVERIFY(openFolder(s.list(), folder));
    QVERIFY(activate(s.list(), QStringLiteral("plain.png"), Activation::Enter));
    s.messages.shown.clear();
    s.press(20);
    QCOMPARE(s.messages.texts(), QStringList{folder + "/plain_export.inc"});
    return;
  }
  const QString exportPath = folder + "/" + exportName;
  QCOMPARE(s.messages.texts(), QStringList{exportPath});
  const QStringList lines = readLines(exportPath);
  QVERIFY(lines.size() > 21);
  QString quoted = mapPath;
  quoted.replace(QStringLiteral("\""), QStringLiteral("\\\""));
  QCOMPARE(lines[10], "#declare plant_map = \"" + quoted + "\"");
  QCOMPARE(lines[1], "// plant image: " + mapPath + "    4 x 3");
}

// Three ways to quit, each with nothing loaded and after one run.
void MainWindowTest::quitEndsProgram_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<bool>("loadAndProcess");
  for (const char* how : {"QuitButton", "close box", "Alt+F4"}) {
    QTest::addRow("%s, nothing loaded", how) << how << false;
    QTest::addRow("%s, after processing", how) << how << true;
  }
}

void MainWindowTest::quitEndsProgram() {
  QFETCH(QString, how);
  QFETCH(bool, loadAndProcess);

  QTemporaryDir temp;
  const QString folder = QDir(temp.path()).canonicalPath();
  QVERIFY(!writeScarceMap(folder).isEmpty());
  Session s;
  QVERIFY(s.ready());
  if (loadAndProcess) {
    QVERIFY(openFolder(s.list(), folder));
    QVERIFY(activate(s.list(), QStringLiteral("scarce.png"), Activation::DoubleClick));
    s.field(1)->setText(QStringLiteral("3"));
    s.press(20);
    QVERIFY(s.window->isProcessed());
    // The export is removed so the listing shows whether quitting writes anything.
    QVERIFY(QFile::remove(folder + "/scarce_export.inc"));
  }
  s.messages.shown.clear();
  const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

  MainWindow* window = s.window.get();
  // Queued with a zero delay so the quit happens inside the event loop started below.
  QTimer::singleShot(0, window, [&] {
    if (how == QLatin1String("QuitButton")) {
      QTest::mouseClick(window->control(21), Qt::LeftButton);
    } else if (how == QLatin1String("close box")) {
      window->windowHandle()->close();  // the window system's close request
    } else {
      QApplication::setActiveWindow(window);
      QTest::keyClick(window, Qt::Key_F4, Qt::AltModifier);
    }
  });
  QTimer watchdog;
  watchdog.setSingleShot(true);
  // If quitting hangs, the watchdog ends the loop with 99 after kWaitMs, and the check expecting 0
  // fails instead of blocking the run.
  connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
  watchdog.start(kWaitMs);
  QCOMPARE(QCoreApplication::exec(), 0);
  QVERIFY(!window->isVisible());
  QVERIFY(s.messages.shown.empty());
  // Quitting writes nothing into the map's folder.
  QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

void MainWindowTest::messageBoxHasOneOkButtonAndNoIcon() {
  Session s;
  QVERIFY(s.ready());
  QString title = QStringLiteral("unset");
  QString text;
  // Start values unlike the expected ones, so a box that never appeared shows up as a failure.
  QMessageBox::Icon icon = QMessageBox::Critical;
  QList<QAbstractButton*> buttons;
  QMessageBox::StandardButton okButton = QMessageBox::NoButton;
  QPoint centre;
  // Queued before the modal box opens, this runs inside its event loop, records the box and
  // presses Return to close it; with no modal box it returns without doing anything.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    buttons = box->buttons();
    if (!buttons.isEmpty()) okButton = box->standardButton(buttons.first());
    centre = box->frameGeometry().center();
    QTest::keyClick(box, Qt::Key_Return);
  });
  // The real dialog-based boxes, not the recording ones, so the actual QMessageBox is checked.
  DialogMessageBoxes boxes;
  boxes.showMessage(s.window.get(), QString(), QStringLiteral("no plants to process"));
  QCOMPARE(title, QString());
  QCOMPARE(text, QStringLiteral("no plants to process"));
  QCOMPARE(icon, QMessageBox::NoIcon);
  QCOMPARE(buttons.size(), 1);
  QCOMPARE(okButton, QMessageBox::Ok);
  // The box sits in the middle of the part of the window that is on the screen.
  const QRect seen = s.window->frameGeometry() & s.window->screen()->availableGeometry();
  QVERIFY2((centre - seen.center()).manhattanLength() <= 2,
           qPrintable(QStringLiteral("box centre %1,%2").arg(centre.x()).arg(centre.y())));
}

// Creates the application object and runs every slot of MainWindowTest, each data row separately.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
