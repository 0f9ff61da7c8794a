/*
 * Exercises MapFileList through its public queries, its signals and real mouse and key events,
 * against folders built in temporary directories. initTestCase runs first and points HOME at a
 * temporary folder, so the top level lists the drives plus a known Documents entry, and dates and
 * numbers format as en_US; every later test relies on that. Most tests get a shown list from
 * newList(), which waits out the first asynchronous read. They then call showFolder(), which waits
 * for contentChanged before rows are inspected. Changes on disk are awaited with QTRY timeouts,
 * because refills arrive only after the worker thread's read.
 */
#include "map_file_list.h"

#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

#include "path_label.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Upper bound in milliseconds for every wait on a folder read or a signal. Reads are asynchronous,
// so a failing wait turns a hang into a test failure.
constexpr int kWaitMs = 10000;
// 2^30 = 1,073,741,824 bytes, the point where the size column switches from rounding up to
// rounding down.
constexpr qint64 kGiB = qint64{1} << 30;

// Collects the first-column texts in display order. Comparing whole lists checks the grouping and
// the sort order at once.
QStringList shownNames(const MapFileList& list) {
  QStringList names;
  for (int i = 0; i < list.entryCount(); ++i) names << list.entryText(i);
  return names;
}

// Gives -1 when the name is not shown. The cast is needed because indexOf returns a qsizetype.
int rowOf(const MapFileList& list, const QString& name) {
  return int(shownNames(list).indexOf(name));
}

// Reads the view's model directly, because entryText() exposes only the name column; columns 1 to
// 3 are size, type and modified time.
QString cell(const MapFileList& list, int row, int column) {
  const QAbstractItemModel* model = list.view()->model();
  return model->data(model->index(row, column)).toString();
}

// resize() extends the file without writing data, so even sizes past 2^33 are created quickly,
// sparse where the filesystem allows it. It returns false if either open or resize fails.
bool makeFile(const QString& path, qint64 size = 0) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.resize(size);
}

// qWaitFor keeps processing events while it polls, so the worker's result can be delivered. It
// returns false on timeout.
bool waitUntilIdle(const MapFileList& list) {
  return QTest::qWaitFor([&] { return !list.isLoading(); }, kWaitMs);
}

// A shown list that has finished its first read (the top level).
std::unique_ptr<MapFileList> newList() {
  // The widget must be shown and exposed before its first read counts as done. A null result makes
  // each caller's QVERIFY(list) fail instead of running on a half-ready list.
  auto list = std::make_unique<MapFileList>();
  list->resize(520, 300);
  list->show();
  if (!QTest::qWaitForWindowExposed(list.get()) || !waitUntilIdle(*list)) return nullptr;
  return list;
}

// The spy exists before setCurrentFolder() is called, so an emission is never missed. Checking
// isLoading() afterwards catches a further read still pending.
bool showFolder(MapFileList& list, const QString& folder) {
  QSignalSpy shown(&list, &MapFileList::contentChanged);
  list.setCurrentFolder(folder);
  return shown.wait(kWaitMs) && !list.isLoading();
}

// ClearAndSelect with Rows makes the entry both current and the only selected row, as a keyboard
// move would.
void selectRow(MapFileList& list, int row) {
  QTreeView* view = list.view();
  const QModelIndex index = view->model()->index(row, 0);
  view->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  view->scrollTo(index);
}

// Scrolls first so visualRect() lies inside the viewport. The single click selects the row before
// the double-click arrives, as with a real mouse.
void doubleClickRow(MapFileList& list, int row) {
  QTreeView* view = list.view();
  const QModelIndex index = view->model()->index(row, 0);
  view->scrollTo(index);
  const QPoint center = view->visualRect(index).center();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, center);
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, center);
}

// sectionViewportPosition() already accounts for header scrolling, so the point lands in the
// middle of the heading in viewport coordinates.
void clickHeading(MapFileList& list, int column) {
  QHeaderView* header = list.view()->header();
  const QPoint center(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                      header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, center);
}

// The locale's short date and time in the en_US form the tests run with.
QString usShortDateTime(const QDateTime& time) {
  const QLocale us(QLocale::English, QLocale::UnitedStates);
  return us.toString(time.date(), QStringLiteral("M/d/yy")) + u' ' +
         us.toString(time.time(), QStringLiteral("h:mm AP"));
}

}  // namespace

// QtTest runs these private slots in declaration order. Each _data slot supplies rows for the slot
// of the same name without the suffix.
class MapFileListTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void listsFoldersAndMatchingFiles();
  void nameFilterWildcards_data();
  void nameFilterWildcards();
  void rowTexts();
  void sizeColumnRounding_data();
  void sizeColumnRounding();
  void activation_data();
  void activation();
  void parentAndTopLevel();
  void keyboardPath();
  void topLevelFollowsDocumentsFolder();
  void sortingSurvivesFolderChange();
  void followsChangesOnDisk();
  void deletedFolderMovesUp();
  void unreadableFolderShowsEmpty();
  void controlSettings();
  void columnsFitAndFolderShown();
  void twentyThousandEntries();

 private:
  // A temporary home that lasts the whole run. It is removed when the test object is destroyed.
  QTemporaryDir home_;
  QString documents_;
};

// The environment must be set before anything queries QStandardPaths. The QCOMPARE on
// DocumentsLocation proves the override took effect before any list is created.
void MapFileListTest::initTestCase() {
  // The documents folder follows HOME (there is no user-dirs.dirs under XDG_CONFIG_HOME), so the
  // top level is predictable.
  QVERIFY(home_.isValid());
  qputenv("HOME", QFile::encodeName(home_.path()));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.path() + "/.config"));
  documents_ = home_.path() + "/Documents";
  QVERIFY(QDir().mkpath(documents_));
  QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), documents_);
  // The default locale fixes the thousands separators ("1,048,575 KB") and the date form that
  // later comparisons expect.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// Besides name matching, checks the entry kinds. A link to a folder is listed as a folder, while a
// dangling link and a named pipe are left out even though their names match. Hidden entries are
// listed.
void MapFileListTest::listsFoldersAndMatchingFiles() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString root = dir.path();
  for (const char* name : {"MAP.PNG", "map.png", "map.png.bak", "map.pngx", "notes.txt",
                           ".hidden.png", "png", "x.png.png"}) {
    QVERIFY(makeFile(root + '/' + name));
  }
  for (const char* name : {"old.png", "sub", ".hidden folder"}) QVERIFY(QDir(root).mkdir(name));
  QVERIFY(QFile::link(root + "/sub", root + "/link to sub"));
  QVERIFY(QFile::link(root + "/gone.png", root + "/dangling.png"));
#ifdef Q_OS_UNIX
  // A pipe named like a map is no file: whoever opened it to load it would block.
  QCOMPARE(::mkfifo(QFile::encodeName(root + "/pipe.png").constData(), 0600), 0);
#endif

  // Of the created files, only names ending exactly in ".png" survive. "map.png.bak", "map.pngx",
  // "notes.txt" and "png" are filtered out. ".hidden.png" matches because '*' covers ".hidden".
  auto list = newList();
  QVERIFY(list);
  QVERIFY(showFolder(*list, root));

  // "..", then the folders, then the matching files, each group by name: without regard to
  // case, capitals first where that is all that differs.
  const QStringList expected = {"..",          ".hidden folder", "link to sub", "old.png", "sub",
                                ".hidden.png", "MAP.PNG",        "map.png",     "x.png.png"};
  QCOMPARE(shownNames(*list), expected);
  QCOMPARE(list->currentFolderText(), QDir::toNativeSeparators(root) + QDir::separator());

  // A folder named like a map is a folder: activating it opens it and loads nothing.
  QSignalSpy activated(list.get(), &MapFileList::entryActivated);
  QSignalSpy opened(list.get(), &MapFileList::contentChanged);
  // "old.png" is an empty folder, so opening it leaves only "..".
  doubleClickRow(*list, rowOf(*list, "old.png"));
  QVERIFY(opened.wait(kWaitMs));
  QCOMPARE(activated.count(), 0);
  QCOMPARE(list->currentFolder(), root + "/old.png");
  QCOMPARE(shownNames(*list), QStringList{".."});
}

// Each row creates one file and one folder, then states whether the pattern lets the file appear.
void MapFileListTest::nameFilterWildcards_data() {
  QTest::addColumn<QString>("pattern");
  QTest::addColumn<QString>("fileName");
  QTest::addColumn<bool>("listed");
  QTest::newRow("star matches an empty run") << "*.png"
                                             << ".png" << true;
  QTest::newRow("case folded") << "*.png"
                               << "Map.pNg" << true;
  QTest::newRow("non-ASCII case folded") << "ä*.png"
                                         << "ÄRGER.PNG" << true;
  QTest::newRow("suffix must end the name") << "*.png"
                                            << "a.png~" << false;
  QTest::newRow("question mark is one character") << "?.png"
                                                  << "a.png" << true;
  QTest::newRow("question mark is not two") << "?.png"
                                            << "ab.png" << false;
  QTest::newRow("question mark is not none") << "?.png"
                                             << ".png" << false;
  // The emoji is two UTF-16 code units, yet '?' must count it as one character.
  QTest::newRow("question mark takes a surrogate pair") << "?.png"
                                                        << "😀.png" << true;
  // '*' runs "a" and "map", then '?' takes 'i'. For "mapmap.pgx" in the next row, the '?' takes
  // 'g' and the final 'g' meets 'x', so no split of the stars fits.
  QTest::newRow("several stars backtrack") << "m*p*.p?g"
                                           << "mapmap.pig" << true;
  QTest::newRow("stars do not skip literals") << "m*p*.p?g"
                                              << "mapmap.pgx" << false;
  QTest::newRow("brackets are literal") << "[a].png"
                                        << "[a].png" << true;
  QTest::newRow("brackets are no character class") << "[a].png"
                                                   << "a.png" << false;
}

// The filter is set before the folder is shown, so the first read already applies it.
void MapFileListTest::nameFilterWildcards() {
  QFETCH(QString, pattern);
  QFETCH(QString, fileName);
  QFETCH(bool, listed);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QVERIFY(makeFile(dir.path() + '/' + fileName));
  // The folder is always listed, so the expected list starts with "..", "folder" whatever the
  // pattern.
  QVERIFY(QDir(dir.path()).mkdir("folder"));  // folders are never filtered

  auto list = newList();
  QVERIFY(list);
  list->setNameFilter(pattern);
  QCOMPARE(list->nameFilter(), pattern);
  QVERIFY(showFolder(*list, dir.path()));
  QStringList expected = {"..", "folder"};
  if (listed) expected << fileName;
  QCOMPARE(shownNames(*list), expected);
}

// Covers the four columns for every kind of row: top-level entries, "..", a folder and a file.
void MapFileListTest::rowTexts() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString mapPath = dir.path() + "/map.png";
  // 1500 bytes shows as "2 KB", since ceil(1500 / 1024) = 2.
  QVERIFY(makeFile(mapPath, 1500));
  {
    // The file must be open for setFileTime(). The block closes it before the list reads the
    // folder.
    QFile map(mapPath);
    QVERIFY(map.open(QIODevice::ReadWrite));
    QVERIFY(map.setFileTime(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 59)),
                            QFileDevice::FileModificationTime));
  }
  QVERIFY(QDir(dir.path()).mkdir("sub"));

  auto list = newList();
  QVERIFY(list);

  // Top level: the drives and the documents folder, with their names only.
  QStringList topLevel;
  // Expected top-level names are the native forms of the drive paths, then "Documents", matching
  // the class's stated order.
  for (const QFileInfo& drive : QDir::drives()) {
    topLevel << QDir::toNativeSeparators(drive.absoluteFilePath());
  }
  topLevel << "Documents";
  QCOMPARE(shownNames(*list), topLevel);
  QCOMPARE(list->currentFolderText(), QString());
  for (int row = 0; row < list->entryCount(); ++row) {
    for (int column = 1; column < 4; ++column) QCOMPARE(cell(*list, row, column), QString());
  }

  QVERIFY(showFolder(*list, dir.path()));
  const int file = rowOf(*list, "map.png");
  const int folder = rowOf(*list, "sub");
  QCOMPARE(cell(*list, file, 1), "2 KB");
  // Comparing against the MIME database's own comment avoids hard-coding a localized type name.
  // The next check keeps the comparison from passing with two empty strings.
  QCOMPARE(cell(*list, file, 2), QMimeDatabase().mimeTypeForName("image/png").comment());
  QVERIFY(!cell(*list, file, 2).isEmpty());
  QCOMPARE(cell(*list, file, 3), "3/5/24 2:07 PM");
  QCOMPARE(cell(*list, folder, 1), QString());
  QCOMPARE(cell(*list, folder, 2), QString());
  // A folder's size and type are empty, but its time is shown in the same form as a file's.
  QCOMPARE(cell(*list, folder, 3), usShortDateTime(QFileInfo(dir.path() + "/sub").lastModified()));
  const int parent = rowOf(*list, "..");
  QCOMPARE(parent, 0);
  for (int column = 1; column < 4; ++column) QCOMPARE(cell(*list, parent, column), QString());
}

// Rounding up below 2^30 means any non-zero size under 1 KB still shows 1 KB, and 1025 gives 2.
// From 2^30 it rounds down: 2^30+1023 gives 1,048,576 and 2^30+1024 gives 1,048,577.
void MapFileListTest::sizeColumnRounding_data() {
  QTest::addColumn<qint64>("bytes");
  QTest::addColumn<QString>("text");
  // Rounded up below 2^30 bytes, down from there on.
  QTest::newRow("empty") << qint64{0} << "0 KB";
  QTest::newRow("1") << qint64{1} << "1 KB";
  QTest::newRow("1023") << qint64{1023} << "1 KB";
  QTest::newRow("1024") << qint64{1024} << "1 KB";
  QTest::newRow("1025") << qint64{1025} << "2 KB";
  QTest::newRow("2^30-1025") << kGiB - 1025 << "1,048,575 KB";
  QTest::newRow("2^30-1024") << kGiB - 1024 << "1,048,575 KB";
  QTest::newRow("2^30-1") << kGiB - 1 << "1,048,576 KB";
  QTest::newRow("2^30") << kGiB << "1,048,576 KB";
  QTest::newRow("2^30+1") << kGiB + 1 << "1,048,576 KB";
  QTest::newRow("2^30+1023") << kGiB + 1023 << "1,048,576 KB";
  QTest::newRow("2^30+1024") << kGiB + 1024 << "1,048,577 KB";
  QTest::newRow("2^30+2047") << kGiB + 2047 << "1,048,577 KB";
  QTest::newRow("2^33+1023") << (kGiB << 3) + 1023 << "8,388,608 KB";
}

void MapFileListTest::sizeColumnRounding() {
  QFETCH(qint64, bytes);
  QFETCH(QString, text);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QVERIFY(makeFile(dir.path() + "/sparse.png", bytes));  // sparse: no data is written
  QCOMPARE(QFileInfo(dir.path() + "/sparse.png").size(), bytes);

  auto list = newList();
  QVERIFY(list);
  QVERIFY(showFolder(*list, dir.path()));
  QCOMPARE(cell(*list, rowOf(*list, "sparse.png"), 1), text);
}

// Every entry kind is activated three ways. "folderAfter" is relative to the temporary folder, and
// "" stands for the temporary folder itself.
void MapFileListTest::activation_data() {
  QTest::addColumn<QString>("entry");  // the entry to select, empty for none
  QTest::addColumn<int>("how");        // a key, or 0 for a double-click
  QTest::addColumn<bool>("loads");     // entryActivated expected
  QTest::addColumn<QString>("folderAfter");
  QTest::addColumn<QString>("selectedAfter");
  for (const auto& [how, name] :
       {std::pair{int(Qt::Key_Return), "Return"}, std::pair{int(Qt::Key_Enter), "Enter"},
        std::pair{0, "double-click"}}) {
    const QByteArray suffix = QByteArray(" by ") + name;
    // Activating a file only signals: the folder "a" and the selection stay.
    QTest::newRow("file" + suffix) << "map.png" << how << true << "a"
                                   << "map.png";
    // Opening "b" selects ".." as the first entry. Going up from "a" selects the folder just left.
    QTest::newRow("folder" + suffix) << "b" << how << false << "a/b"
                                     << "..";
    QTest::newRow("parent" + suffix) << ".." << how << false << ""
                                     << "a";
  }
  // Return with no selection must do nothing. entryText(-1) then yields the empty text expected as
  // the selection.
  QTest::newRow("nothing selected") << "" << int(Qt::Key_Return) << false << "a"
                                    << "";
}

void MapFileListTest::activation() {
  QFETCH(QString, entry);
  QFETCH(int, how);
  QFETCH(bool, loads);
  QFETCH(QString, folderAfter);
  QFETCH(QString, selectedAfter);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QVERIFY(QDir(dir.path()).mkpath("a/b"));
  QVERIFY(makeFile(dir.path() + "/a/map.png"));

  auto list = newList();
  QVERIFY(list);
  QVERIFY(showFolder(*list, dir.path() + "/a"));
  const QStringList before = shownNames(*list);
  // Clearing the selection model leaves selectedIndex() at -1 for the "nothing selected" row.
  if (entry.isEmpty()) {
    list->view()->selectionModel()->clear();
  } else {
    selectRow(*list, rowOf(*list, entry));
  }

  QSignalSpy activated(list.get(), &MapFileList::entryActivated);
  QSignalSpy opened(list.get(), &MapFileList::contentChanged);
  if (how == 0) {
    doubleClickRow(*list, rowOf(*list, entry));
  } else {
    // Qt::Key_Enter comes from the keypad, so it is sent with KeypadModifier as real hardware
    // would send it.
    QTest::keyClick(list->view(), Qt::Key(how),
                    how == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
  }
  // Only a folder change emits contentChanged. For example, "a/b" and "" open a folder, while "a"
  // means the list stayed.
  const bool opens = folderAfter != "a";
  if (opens) QVERIFY(opened.wait(kWaitMs));

  QCOMPARE(activated.count(), loads ? 1 : 0);
  QCOMPARE(opened.count(), opens ? 1 : 0);
  QVERIFY(!list->isLoading());  // nothing else under way either
  // cleanPath drops the trailing '/' left by an empty folderAfter, so "" compares equal to the
  // temporary folder itself.
  const QString expectedFolder = QDir::cleanPath(dir.path() + '/' + folderAfter);
  QCOMPARE(list->currentFolder(), expectedFolder);
  QCOMPARE(list->currentFolderText(), QDir::toNativeSeparators(expectedFolder) + QDir::separator());
  if (!opens) QCOMPARE(shownNames(*list), before);
  QCOMPARE(list->entryText(list->selectedIndex()), selectedAfter);
}

// Walks Documents, a subfolder and a drive, checking that ".." returns to the top level with the
// entry just left selected.
void MapFileListTest::parentAndTopLevel() {
  QVERIFY(QDir().mkpath(documents_ + "/maps"));
  // The guard removes "maps" even when a QVERIFY returns early, so later tests see an empty
  // Documents folder again.
  auto cleanup = qScopeGuard([&] { QDir(documents_ + "/maps").removeRecursively(); });

  auto list = newList();
  QVERIFY(list);
  // The spy is created after selecting but before the key press, so it counts only the folder
  // change caused by Enter.
  const auto activate = [&](const QString& name) {
    selectRow(*list, rowOf(*list, name));
    QSignalSpy opened(list.get(), &MapFileList::contentChanged);
    QTest::keyClick(list->view(), Qt::Key_Return);
    return opened.wait(kWaitMs);
  };

  // The documents entry opens the documents folder; below it ".." goes up as usual, in it back to
  // the top level, where the documents entry is then selected.
  QVERIFY(activate("Documents"));
  QCOMPARE(list->currentFolder(), documents_);
  QCOMPARE(list->currentFolderText(), QDir::toNativeSeparators(documents_) + QDir::separator());
  QVERIFY(activate("maps"));
  QVERIFY(activate(".."));
  QCOMPARE(list->currentFolder(), documents_);
  QCOMPARE(list->entryText(list->selectedIndex()), "maps");
  QVERIFY(activate(".."));
  QCOMPARE(list->currentFolder(), QString());
  QCOMPARE(list->currentFolderText(), QString());
  QCOMPARE(list->entryText(list->selectedIndex()), "Documents");

  // A drive opens its root folder, whose ".." returns to the top level.
  const QString drive = QDir::drives().first().absoluteFilePath();
  const QString driveName = QDir::toNativeSeparators(drive);
  QVERIFY(activate(driveName));
  QCOMPARE(list->currentFolder(), drive);
  QCOMPARE(list->currentFolderText(), driveName);
  QCOMPARE(list->entryText(0), "..");
  QVERIFY(activate(".."));
  QCOMPARE(list->currentFolder(), QString());
  QCOMPARE(list->entryText(list->selectedIndex()), driveName);
}

// By keys alone: an entry is current wherever the list goes, Enter opens it, Backspace and
// Alt+Up go up with the folder left current.
void MapFileListTest::keyboardPath() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // The canonical path resolves symbolic links in the temporary location, so the parent and folder
  // names compared after Alt+Up match what the list derives on disk.
  const QString root = QDir(dir.path()).canonicalPath();
  QVERIFY(QDir(root).mkpath("a/inner"));
  QVERIFY(QDir(root).mkpath("b"));
  QVERIFY(makeFile(root + "/a/map.png"));

  auto list = newList();
  QVERIFY(list);
  QTreeView* view = list->view();
  const auto current = [&] { return list->entryText(view->currentIndex().row()); };
  // At the top level the first entry is current and selected: Enter opens it.
  QCOMPARE(view->currentIndex().row(), 0);
  QCOMPARE(list->selectedIndex(), 0);
  QSignalSpy opened(list.get(), &MapFileList::contentChanged);
  // The first top-level entry is a drive, so Return opens a non-empty folder.
  QTest::keyClick(view, Qt::Key_Return);
  QVERIFY(opened.wait(kWaitMs));
  QVERIFY(!list->currentFolder().isEmpty());

  // The same spy is reused below; each wait() waits for a new emission after the earlier ones.
  QVERIFY(showFolder(*list, root));
  QCOMPARE(current(), "..");
  QCOMPARE(list->selectedIndex(), 0);
  QTest::keyClick(view, Qt::Key_Down);
  QCOMPARE(current(), "a");
  QTest::keyClick(view, Qt::Key_Return);
  QVERIFY(opened.wait(kWaitMs));
  QCOMPARE(list->currentFolder(), root + "/a");
  // The first key after opening moves from the first entry.
  QCOMPARE(current(), "..");
  QTest::keyClick(view, Qt::Key_End);
  QCOMPARE(current(), "map.png");
  QCOMPARE(list->entryText(list->selectedIndex()), "map.png");

  QTest::keyClick(view, Qt::Key_Backspace);
  QVERIFY(opened.wait(kWaitMs));
  QCOMPARE(list->currentFolder(), root);
  QCOMPARE(current(), "a");
  QCOMPARE(list->entryText(list->selectedIndex()), "a");

  QTest::keyClick(view, Qt::Key_Up, Qt::AltModifier);
  QVERIFY(opened.wait(kWaitMs));
  // Going up from root shows its parent with root's own name current.
  QCOMPARE(list->currentFolder(), QFileInfo(root).path());
  QCOMPARE(current(), QFileInfo(root).fileName());
}

// Renames Documents away and back to check that the top level is refilled without any watched
// folder.
void MapFileListTest::topLevelFollowsDocumentsFolder() {
  auto list = newList();
  QVERIFY(list);
  QVERIFY(shownNames(*list).contains("Documents"));

  // No notification comes for the top level: the list looks again now and then.
  const QString away = home_.path() + "/Documents.away";
  QVERIFY(QDir().rename(documents_, away));
  // The guard puts Documents back if a check fails, since later tests depend on it.
  auto restore = qScopeGuard([&] { QDir().rename(away, documents_); });
  QSignalSpy refreshed(list.get(), &MapFileList::refreshed);
  QTRY_VERIFY_WITH_TIMEOUT(!shownNames(*list).contains("Documents"), kWaitMs);
  // Exactly one refresh per change: polling must refill only when what it sees differs from what
  // is shown.
  QCOMPARE(refreshed.count(), 1);

  QVERIFY(QDir().rename(away, documents_));
  restore.dismiss();
  QTRY_VERIFY_WITH_TIMEOUT(shownNames(*list).contains("Documents"), kWaitMs);
  QCOMPARE(refreshed.count(), 2);
}

// Uses names that need case folding (Alpha, C.png) and digit runs (a2 before a10). Sizes are
// chosen so the size order differs from the name order.
void MapFileListTest::sortingSurvivesFolderChange() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString a = dir.path() + "/a";
  QVERIFY(QDir().mkpath(a + "/zeta/m"));
  QVERIFY(QDir().mkpath(a + "/Alpha"));
  for (const auto& [name, size] : {std::pair{"b.png", 300}, std::pair{"a10.png", 5000},
                                   std::pair{"a2.png", 2000}, std::pair{"C.png", 1}}) {
    QVERIFY(makeFile(a + '/' + name, size));
  }
  for (const auto& [name, size] :
       {std::pair{"X.png", 5000}, std::pair{"y.png", 10}, std::pair{"w.png", 3000}}) {
    QVERIFY(makeFile(a + "/zeta/" + name, size));
  }

  auto list = newList();
  QVERIFY(list);
  QVERIFY(showFolder(*list, a));
  QHeaderView* header = list->view()->header();
  // By name from the start: without case and with numbers by value; ".." and the folders
  // stay on top.
  QCOMPARE(header->sortIndicatorSection(), 0);
  QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
  QCOMPARE(shownNames(*list),
           QStringList({"..", "Alpha", "zeta", "a2.png", "a10.png", "b.png", "C.png"}));
  selectRow(*list, rowOf(*list, "b.png"));
  // The first click on the current sort column reverses it. Folders reverse among themselves while
  // ".." stays first.
  clickHeading(*list, 0);
  QCOMPARE(shownNames(*list),
           QStringList({"..", "zeta", "Alpha", "C.png", "b.png", "a10.png", "a2.png"}));
  QCOMPARE(list->entryText(list->selectedIndex()), "b.png");  // the selection moves along
  QCOMPARE(header->sortIndicatorSection(), 0);
  QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);

  // Another folder is shown in the same order.
  QVERIFY(showFolder(*list, a + "/zeta"));
  // The descending name order carries over to a newly shown folder.
  QCOMPARE(shownNames(*list), QStringList({"..", "m", "y.png", "X.png", "w.png"}));

  // A new column starts ascending: y.png 10, w.png 3000, X.png 5000 bytes. The folder "m" stays
  // above the files.
  clickHeading(*list, 1);
  QCOMPARE(shownNames(*list), QStringList({"..", "m", "y.png", "w.png", "X.png"}));
  QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
  clickHeading(*list, 1);
  QCOMPARE(shownNames(*list), QStringList({"..", "m", "X.png", "w.png", "y.png"}));
  clickHeading(*list, 1);
  QCOMPARE(shownNames(*list), QStringList({"..", "m", "y.png", "w.png", "X.png"}));
}

// Adds, grows, removes and renames files in the shown folder. Each change must arrive as
// refreshed() without contentChanged().
void MapFileListTest::followsChangesOnDisk() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString root = dir.path();
  QVERIFY(makeFile(root + "/a.png"));

  auto list = newList();
  QVERIFY(list);
  QVERIFY(showFolder(*list, root));
  selectRow(*list, rowOf(*list, "a.png"));
  QSignalSpy refreshed(list.get(), &MapFileList::refreshed);
  QSignalSpy opened(list.get(), &MapFileList::contentChanged);

  QVERIFY(makeFile(root + "/new.png"));
  QTRY_VERIFY_WITH_TIMEOUT(shownNames(*list).contains("new.png"), kWaitMs);
  // At least one, because a single change may be reported more than once.
  QVERIFY(refreshed.count() >= 1);
  QCOMPARE(list->entryText(list->selectedIndex()), "a.png");  // the selection survives

  // A file written in place changes its size.
  {
    // Appending 3000 bytes to an empty file gives ceil(3000 / 1024) = 3, so "3 KB".
    QFile file(root + "/a.png");
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(QByteArray(3000, 'x')), 3000);
  }
  QTRY_COMPARE_WITH_TIMEOUT(cell(*list, rowOf(*list, "a.png"), 1), QString("3 KB"), kWaitMs);

  QVERIFY(QFile::remove(root + "/new.png"));
  QTRY_VERIFY_WITH_TIMEOUT(!shownNames(*list).contains("new.png"), kWaitMs);
  QVERIFY(QFile::rename(root + "/a.png", root + "/renamed.png"));
  QTRY_VERIFY_WITH_TIMEOUT(shownNames(*list).contains("renamed.png"), kWaitMs);
  QCOMPARE(shownNames(*list), QStringList({"..", "renamed.png"}));
  // Renaming removes the selected entry, so selection falls back to row 0.
  QCOMPARE(list->selectedIndex(), 0);  // the selected entry is gone: the first is selected

  QVERIFY(refreshed.count() >= 4);
  QCOMPARE(opened.count(), 0);  // still the same folder
  QCOMPARE(list->currentFolder(), root);
}

// Removing the shown folder and its parent makes the list climb two levels to the nearest folder
// that still exists.
void MapFileListTest::deletedFolderMovesUp() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QVERIFY(QDir().mkpath(dir.path() + "/a/b"));
  QVERIFY(makeFile(dir.path() + "/top.png"));

  auto list = newList();
  QVERIFY(list);
  QVERIFY(showFolder(*list, dir.path() + "/a/b"));
  QSignalSpy refreshed(list.get(), &MapFileList::refreshed);
  QSignalSpy opened(list.get(), &MapFileList::contentChanged);
  // removeRecursively() deletes both a/b and a.
  QVERIFY(QDir(dir.path() + "/a").removeRecursively());

  // The nearest folder that still exists is shown instead of a dead one.
  QTRY_COMPARE_WITH_TIMEOUT(list->currentFolder(), dir.path(), kWaitMs);
  QCOMPARE(shownNames(*list), QStringList({"..", "top.png"}));
  QVERIFY(refreshed.count() >= 1);
  // Either count may exceed one, since the removal can be noticed more than once before the list
  // settles.
  QVERIFY(opened.count() >= 1);

  // Asking for a folder that does not exist lands in the same place.
  QVERIFY(showFolder(*list, dir.path() + "/no/such/folder"));
  QCOMPARE(list->currentFolder(), dir.path());
}

// A folder that exists but cannot be listed must still be shown, with ".." as its only entry.
void MapFileListTest::unreadableFolderShowsEmpty() {
#ifndef Q_OS_UNIX
  QSKIP("needs POSIX permissions");
#else
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString locked = dir.path() + "/locked";
  QVERIFY(QDir().mkpath(locked + "/inside"));
  QVERIFY(makeFile(locked + "/map.png"));
  // Opens the temporary folder to other users, so that the switched effective user below can still
  // reach "locked" inside it.
  QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadGroup | QFile::ExeGroup |
                                                QFile::ReadOther | QFile::ExeOther));
  // Mode 0 removes every permission from "locked" for everyone but the superuser.
  QCOMPARE(::chmod(QFile::encodeName(locked).constData(), 0), 0);
  // Restores owner access so QTemporaryDir can delete the folder. This guard is declared before
  // `back`, so it runs after the effective user is switched back, which the chmod needs.
  auto unlock = qScopeGuard([&] { ::chmod(QFile::encodeName(locked).constData(), 0700); });

  auto list = newList();
  QVERIFY(list);
  // The superuser reads any folder: read as somebody else for a moment (glibc switches the
  // effective user of every thread, the list's worker included).
  const uid_t user = ::geteuid();
  if (user == 0) QCOMPARE(::seteuid(65534), 0);
  auto back = qScopeGuard([&] {
    if (user == 0) QCOMPARE(::seteuid(0), 0);
  });
  // Confirms the current effective user really cannot list the folder, so an empty result is not a
  // coincidence.
  QVERIFY(QDir(locked).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
  QVERIFY(showFolder(*list, locked));
  QCOMPARE(list->currentFolder(), locked);
  QCOMPARE(shownNames(*list), QStringList{".."});
#endif
}

// Puts the list in a window after a line edit, so Tab focus and the inactive palette can be
// checked as in a real dialog.
void MapFileListTest::controlSettings() {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* before = new QLineEdit(&window);
  auto* list = new MapFileList(&window);
  layout->addWidget(before);
  layout->addWidget(list);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QVERIFY(waitUntilIdle(*list));
  QTreeView* view = list->view();

  // Report view: headings, sizes right-aligned.
  const QAbstractItemModel* model = view->model();
  const QStringList headings = {"Name", "Size", "Type", "Modified"};
  for (int column = 0; column < 4; ++column) {
    QCOMPARE(model->headerData(column, Qt::Horizontal).toString(), headings[column]);
  }
  // The alignment is tested bitwise because the role's value may also carry a vertical flag.
  QVERIFY(model->headerData(1, Qt::Horizontal, Qt::TextAlignmentRole).toInt() & Qt::AlignRight);
  QVERIFY(model->index(0, 1).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight);
  QVERIFY(!view->rootIsDecorated());
  QCOMPARE(view->frameShadow(), QFrame::Sunken);

  // One selected entry at most.
  QCOMPARE(view->selectionMode(), QAbstractItemView::SingleSelection);
  QCOMPARE(view->selectionBehavior(), QAbstractItemView::SelectRows);

  // A Tab stop.
  before->setFocus();
  QTRY_VERIFY(before->hasFocus());
  QTest::keyClick(before, Qt::Key_Tab);
  QTRY_VERIFY(view->hasFocus());

  // The selection looks the same without the focus as with it.
  const QPalette palette = view->palette();
  // The inactive colors must equal the active ones. Otherwise the selection would change its look
  // whenever focus leaves the list.
  for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText}) {
    QCOMPARE(palette.color(QPalette::Inactive, role), palette.color(QPalette::Active, role));
  }
}

// At the window's width of 300 units the columns are in view without scrolling, the times
// whole; the line above names the folder, cut in the middle when long.
void MapFileListTest::columnsFitAndFolderShown() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QString folder = QDir(dir.path()).canonicalPath();
  for (int i = 0; i < 4; ++i) folder += QStringLiteral("/quite_a_long_folder_name_%1").arg(i);
  QVERIFY(QDir().mkpath(folder));
  for (int i = 0; i < 30; ++i) QVERIFY(makeFile(folder + QStringLiteral("/map%1.png").arg(i), 5000));

  auto list = newList();
  QVERIFY(list);
  QCOMPARE(list->folderLabel()->text(), QStringLiteral("Drives and the documents folder"));
  // Shrinks the list before the folder is shown, so the column widths are laid out for 300 units.
  list->resize(300, 300);
  QVERIFY(showFolder(*list, folder));
  QTreeView* view = list->view();
  // A maximum of 0 means nothing can scroll sideways.
  QTRY_COMPARE(view->horizontalScrollBar()->maximum(), 0);
  QHeaderView* header = view->header();
  QVERIFY(header->length() <= view->viewport()->width());
  const QFontMetrics metrics = view->fontMetrics();
  // Row 1 is the first file, because row 0 is ".." with empty cells. The margin of 6 allows for
  // cell padding.
  for (int column : {1, 3}) {
    const QString text = cell(*list, 1, column);
    QVERIFY(!text.isEmpty());
    QVERIFY2(metrics.horizontalAdvance(text) + 6 <= header->sectionSize(column), qPrintable(text));
  }
  // The names keep room to be read; the type column, the same for every map, waits in the
  // headings' context menu and fits too when shown.
  QVERIFY(header->sectionSize(0) >= metrics.horizontalAdvance(QStringLiteral("map29.png")) + 6);
  // The type column starts hidden. The header's single action shows it, and the columns must still
  // fit afterwards.
  QVERIFY(header->isSectionHidden(2));
  QCOMPARE(header->actions().size(), 1);
  header->actions().first()->trigger();
  QVERIFY(!header->isSectionHidden(2));
  QTRY_COMPARE(view->horizontalScrollBar()->maximum(), 0);

  PathLabel* label = list->folderLabel();
  QCOMPARE(label->fullText(), QDir::toNativeSeparators(folder));
  QCOMPARE(label->toolTip(), QDir::toNativeSeparators(folder));
  // Eliding in the middle keeps the tail of the path, so the shown text must still end with the
  // last component.
  QVERIFY(label->isElided());
  QString shown = label->text();
  shown.remove(QChar(0x200B));
  QVERIFY2(shown.endsWith(QStringLiteral("quite_a_long_folder_name_3")), qPrintable(shown));
  QVERIFY(label->geometry().bottom() < view->geometry().top());
}

// Times the read, paint and sort for a large folder. The numbers are only logged; the checks cover
// the content and the order.
void MapFileListTest::twentyThousandEntries() {
  constexpr int kFiles = 20000;
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  for (int i = 0; i < kFiles; ++i) {
    // Zero-padding to five digits makes name order equal number order, from entry00000.png to
    // entry19999.png.
    QVERIFY(makeFile(dir.path() + QStringLiteral("/entry%1.png").arg(i, 5, 10, QChar('0'))));
  }

  auto list = newList();
  QVERIFY(list);

  // How long the window goes without turning its event loop while the folder is read and shown.
  QElapsedTimer clock;
  clock.start();
  qint64 lastTick = 0;
  qint64 longestStall = 0;
  // Ticks every 5 ms. The largest gap between ticks is the longest time the event loop was blocked
  // while the worker read the folder.
  QTimer ticker;
  ticker.setInterval(5);
  connect(&ticker, &QTimer::timeout, this, [&] {
    longestStall = std::max(longestStall, clock.elapsed() - lastTick);
    lastTick = clock.elapsed();
  });
  ticker.start();
  QSignalSpy shown(list.get(), &MapFileList::contentChanged);
  list->setCurrentFolder(dir.path());
  // A longer timeout than kWaitMs, because creating and reading 20,000 entries can be slow.
  QVERIFY(shown.wait(120000));
  const qint64 fillMs = clock.elapsed();
  QElapsedTimer paint;
  paint.start();
  // repaint() paints at once, so the timer measures one full paint of the viewport.
  list->view()->viewport()->repaint();
  const qint64 paintMs = paint.elapsed();
  // Gives the ticker a last chance to record a gap before it stops.
  QTest::qWait(20);
  ticker.stop();

  // One more than kFiles, counting "..".
  QCOMPARE(list->entryCount(), kFiles + 1);
  QCOMPARE(list->entryText(0), "..");
  QVERIFY(shownNames(*list).contains("entry19999.png"));

  // Shown by name; one click reverses the order, the next restores it.
  QCOMPARE(list->entryText(1), "entry00000.png");
  paint.restart();
  // Reversing the name order puts entry19999.png first after ".." and entry00000.png last at row
  // kFiles.
  clickHeading(*list, 0);
  qint64 sortMs = paint.elapsed();
  QCOMPARE(list->entryText(1), "entry19999.png");
  QCOMPARE(list->entryText(kFiles), "entry00000.png");
  paint.restart();
  clickHeading(*list, 0);
  sortMs += paint.elapsed();
  QCOMPARE(list->entryText(1), "entry00000.png");

  qInfo(
      "20,000 entries: shown %lld ms after the request, longest event-loop stall %lld ms, "
      "first paint %lld ms, two sorts by name %lld ms",
      fillMs, longestStall, paintMs, sortMs);
}

// QTEST_MAIN creates the application object and runs every private slot of MapFileListTest.
QTEST_MAIN(MapFileListTest)
#include "map_file_list_test.moc"
