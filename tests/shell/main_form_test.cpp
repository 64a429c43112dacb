// The main window: its controls as laid out, its component, and drops turned into batches.
#include "shell_fixtures.h"
#include "uri_bytes.h"

#include "platform/exceptions.h"
#include "jobs/texts.h"

#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QDir>
#include <QFileInfo>
#include <QDragEnterEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

Q_DECLARE_METATYPE(TQuestionAnswer)

namespace {

// What is written to stderr from its making until Text: the descriptor itself is redirected, so
// writes of any layer are caught.
class TStderrCapture {
public:
    TStderrCapture() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
        std::fflush(stderr);
        if (file_) ::dup2(::fileno(file_), STDERR_FILENO);
    }
    ~TStderrCapture() {
        Restore();
        if (file_) std::fclose(file_);
    }
    TStderrCapture(const TStderrCapture&) = delete;
    TStderrCapture& operator=(const TStderrCapture&) = delete;

    std::string Text() {
        Restore();
        std::string text;
        if (!file_) return text;
        std::rewind(file_);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text.append(buffer, n);
        return text;
    }

private:
    void Restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

    std::FILE* file_;
    int saved_;
};

// Runs `action` from the event loop the first time `bar` shows progress: as a user's click
// would arrive while the batch pumps messages.
void OnFirstProgress(QProgressBar* bar, std::function<void()> action) {
    auto pending = std::make_shared<bool>(true);
    QObject::connect(bar, &QProgressBar::valueChanged, bar, [bar, pending, action](int value) {
        if (value <= 0 || !*pending) return;
        *pending = false;
        QTimer::singleShot(0, bar, action);
    });
}

}  // namespace

class TMainFormTest : public QObject {
    Q_OBJECT

    TRecordingDialogs dialogs_;
    std::unique_ptr<TFakeComponentFactory> factory_;
    std::unique_ptr<TWatchedForm> form_;
    std::unique_ptr<QTemporaryDir> dir_;

    std::string PathOf(const char* name) const { return dir_->filePath(QString::fromUtf8(name)).toStdString(); }
    // Keys reach the window only while it is shown and active, as a user's do.
    bool ShowActive() {
        form_->show();
        form_->activateWindow();
        return QTest::qWaitForWindowActive(form_.get());
    }

private slots:
    void init() {
        dialogs_ = {};
        factory_ = std::make_unique<TFakeComponentFactory>();
        form_ = std::make_unique<TWatchedForm>(nullptr, *factory_, dialogs_);
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }
    void cleanup() {
        form_.reset();
        factory_.reset();
        dir_.reset();
    }

    // ---- The window as built --------------------------------------------------------------

    void controlsAsLaidOut_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("label") << "LabelFileName" << QRect(0, 8, 4, 12);
        QTest::newRow("read bar") << "ReadProgress" << QRect(17, 24, 273, 17);
        QTest::newRow("write bar") << "WriteProgress" << QRect(17, 48, 273, 17);
        QTest::newRow("delete box") << "CheckDelete" << QRect(16, 72, 161, 17);
        QTest::newRow("cancel") << "CancelButton" << QRect(200, 72, 89, 17);
    }
    void controlsAsLaidOut() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        auto* control = form_->findChild<QWidget*>(name);
        QVERIFY(control);
        QCOMPARE(control->parentWidget(), form_.get());
        QCOMPARE(control->geometry(), geometry);
        QCOMPARE(control->font(), form_->font());
    }

    void controlsStartAtRest() {
        TMainForm& form = *form_;
        QCOMPARE(form.LabelFileName, form.findChild<QLabel*>("LabelFileName"));
        QCOMPARE(form.ReadProgress, form.findChild<QProgressBar*>("ReadProgress"));
        QCOMPARE(form.WriteProgress, form.findChild<QProgressBar*>("WriteProgress"));
        QCOMPARE(form.CheckDelete, form.findChild<QCheckBox*>("CheckDelete"));
        QCOMPARE(form.CancelButton, form.findChild<QPushButton*>("CancelButton"));
        QVERIFY(form.LabelFileName->text().isEmpty());
        for (QProgressBar* bar : {form.ReadProgress, form.WriteProgress}) {
            QCOMPARE(bar->minimum(), 0);
            QCOMPARE(bar->maximum(), 100);
            QCOMPARE(bar->value(), 0);
        }
        QCOMPARE(form.CheckDelete->text(), QString("Delete File After Deflate"));
        QVERIFY(!form.CheckDelete->isChecked());
        QCOMPARE(form.CancelButton->text(), QString("Cancel"));
        QVERIFY(form.CancelButton->isHidden());
        QVERIFY(!form.Canceled);
        QVERIFY(form.acceptDrops());
    }

    void tabOrder() {
        TMainForm& form = *form_;
        const QList<QWidget*> order = {form.ReadProgress, form.WriteProgress, form.CheckDelete, form.CancelButton};
        for (qsizetype i = 0; i + 1 < order.size(); ++i) QCOMPARE(order[i]->nextInFocusChain(), order[i + 1]);
        // The window takes the focus for a paste by a click, never by Tab.
        QCOMPARE(form.focusPolicy(), Qt::ClickFocus);
    }

    // What a screen reader is told about each control, asked the way it asks: through Qt's
    // accessibility interface, which answers from the widget's own text when no name is set.
    void screenReaderNames_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        // No name: the label's name is its text, the path under way, which a listener wants to hear.
        QTest::newRow("label") << "LabelFileName" << QString() << "The file under way";
        QTest::newRow("read bar") << "ReadProgress" << "Reading" << "How much of the file under way has been read";
        QTest::newRow("write bar") << "WriteProgress" << "Writing" << "How much of its .gz has been written";
    }
    void screenReaderNames() {
        QFETCH(QString, control);
        QFETCH(QString, name);
        QFETCH(QString, description);
        auto* widget = form_->findChild<QWidget*>(control);
        QVERIFY(widget);
        // During a batch too: the label showing a path, the bars on their way.
        const TWindowViews view = form_->JobsView();
        view.progress.SetFileLabel(PathOf("a.bin"));
        view.progress.SetReadMax(1000);
        view.progress.SetReadPosition(400);
        view.progress.SetWriteMax(1000);
        view.progress.SetWritePosition(100);
        view.user.ProcessMessages();
        QCOMPARE(form_->LabelFileName->text(), QString::fromStdString(PathOf("a.bin")));
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), name.isNull() ? form_->LabelFileName->text() : name);
        QCOMPARE(accessible->text(QAccessible::Description), description);
    }

    void frame() {
        TMainForm& form = *form_;
        QCOMPARE(form.windowTitle(), QString("WEMBLE"));
        QVERIFY(form.isWindow());
        QCOMPARE(form.size(), QSize(308, 101));
        QCOMPARE(form.minimumSize(), QSize(308, 101));
        QCOMPARE(form.maximumSize(), QSize(308, 101));
        const Qt::WindowFlags flags = form.windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
        QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));  // else Qt adds the maximize button itself
    }

    void font() {
        const QFont font = form_->font();
        QCOMPARE(font.family(), QString("ＭＳ Ｐゴシック"));
        QCOMPARE(font.pixelSize(), 12);
        QCOMPARE(QFont::substitutes("ＭＳ Ｐゴシック").value(0).toLower(), QString("ipapgothic"));
        if (!QFontDatabase::families().contains("IPAPGothic")) QSKIP("the IPA P Gothic font is not installed");
        QCOMPARE(QFontInfo(form_->LabelFileName->font()).family(), QString("IPAPGothic"));
    }

    void icon() {
        if (!QFile::exists(":/icons/wemble-32.xpm")) QSKIP("the icon resources are not built in");
        const QList<QSize> sizes = form_->windowIcon().availableSizes();
        QVERIFY(sizes.contains(QSize(32, 32)));
        QVERIFY(sizes.contains(QSize(16, 16)));
    }

    // ---- The component ----------------------------------------------------------------------

    void creation_data() {
        QTest::addColumn<QList<HRESULT>>("results");
        QTest::addColumn<QList<TQuestionAnswer>>("answers");
        QTest::addColumn<QList<std::uint32_t>>("contexts");
        QTest::addColumn<QStringList>("captions");
        QTest::addColumn<bool>("built");
        QTest::addColumn<bool>("component");
        const std::uint32_t local = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER;
        using A = TQuestionAnswer;
        QTest::newRow("created") << QList<HRESULT>{} << QList<A>{} << QList<std::uint32_t>{CLSCTX_SERVER}
                                 << QStringList{} << true << true;
        QTest::newRow("remote refused, local tried")
            << QList<HRESULT>{E_INVALIDARG} << QList<A>{} << QList<std::uint32_t>{CLSCTX_SERVER, local} << QStringList{}
            << true << true;
        QTest::newRow("missing, Yes") << QList<HRESULT>{REGDB_E_CLASSNOTREG} << QList<A>{A::Yes}
                                      << QList<std::uint32_t>{CLSCTX_SERVER} << QStringList{"HRCHECK: "} << false
                                      << false;
        QTest::newRow("refused twice, Yes")
            << QList<HRESULT>{E_INVALIDARG, E_INVALIDARG} << QList<A>{A::Yes}
            << QList<std::uint32_t>{CLSCTX_SERVER, local} << QStringList{"HRCHECK: "} << false << false;
        QTest::newRow("missing, No, assertion Yes")
            << QList<HRESULT>{REGDB_E_CLASSNOTREG} << QList<A>{A::No, A::Yes} << QList<std::uint32_t>{CLSCTX_SERVER}
            << QStringList{"HRCHECK: ", "_ASSERTE: "} << false << false;
        QTest::newRow("missing, Cancel, assertion No")
            << QList<HRESULT>{REGDB_E_CLASSNOTREG} << QList<A>{A::Cancel, A::No} << QList<std::uint32_t>{CLSCTX_SERVER}
            << QStringList{"HRCHECK: ", "_ASSERTE: "} << true << false;
    }
    void creation() {
        QFETCH(QList<HRESULT>, results);
        QFETCH(QList<TQuestionAnswer>, answers);
        QFETCH(QList<std::uint32_t>, contexts);
        QFETCH(QStringList, captions);
        QFETCH(bool, built);
        QFETCH(bool, component);

        TFakeComponentFactory module;
        module.results.assign(results.begin(), results.end());
        TRecordingDialogs dialogs;
        dialogs.answers.assign(answers.begin(), answers.end());
        std::unique_ptr<TMainForm> form;
        bool raised = false;
        try {
            form = std::make_unique<TMainForm>(nullptr, module, dialogs);
        } catch (const EOleException&) {
            raised = true;
        }
        QCOMPARE(!raised, built);
        QCOMPARE(QList<std::uint32_t>(module.contexts.begin(), module.contexts.end()), contexts);
        QStringList shownCaptions;
        for (const auto& record : dialogs.shown) {
            QCOMPARE(record.kind, QString("question"));
            shownCaptions << record.caption;
        }
        QCOMPARE(shownCaptions, captions);
        if (!captions.isEmpty()) QVERIFY(dialogs.shown[0].text.contains("Create(intfObj)"));
        if (form) QCOMPARE(static_cast<bool>(form->Deflater), component);
        if (component) QCOMPARE(module.created->setting, kDeflaterDefaultSetting);
    }

    void comInitialisedOncePerModule() {
        cleanup();
        const int before = CoInitializeDepth();
        {
            TFakeComponentFactory module;
            auto first = std::make_unique<TMainForm>(nullptr, module, dialogs_);
            auto second = std::make_unique<TMainForm>(nullptr, module, dialogs_);
            QCOMPARE(CoInitializeDepth(), before + 1);
            first.reset();
            second.reset();
            QCOMPARE(CoInitializeDepth(), before + 1);  // the module's hold outlives its windows
        }
        QCOMPARE(CoInitializeDepth(), before);
    }

    void componentReleasedBeforeControls() {
        TFakeDeflater* component = factory_->created;
        component->AddRef();
        std::uint32_t referencesWhenControlsGo = 0;
        connect(form_->CancelButton, &QObject::destroyed, this,
                [&] { referencesWhenControlsGo = component->references(); });
        form_.reset();
        QCOMPARE(referencesWhenControlsGo, 1u);
        component->Release();
    }

    // ---- Drops ------------------------------------------------------------------------------

    void dragOffers_data() {
        QTest::addColumn<bool>("withUrls");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("file list") << true << true;
        QTest::newRow("plain text") << false << false;
    }
    void dragOffers() {
        QFETCH(bool, withUrls);
        QFETCH(bool, accepted);
        QMimeData mime;
        if (withUrls)
            mime.setUrls({FileUrl("/tmp/x")});
        else
            mime.setText("/tmp/x");
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        enter.setDropAction(Qt::MoveAction);
        QCoreApplication::sendEvent(form_.get(), &enter);
        QCOMPARE(enter.isAccepted(), accepted);
        if (accepted) QCOMPARE(enter.dropAction(), Qt::CopyAction);
        QDragMoveEvent move(QPoint(20, 20), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        move.setDropAction(Qt::MoveAction);
        QCoreApplication::sendEvent(form_.get(), &move);
        QCOMPARE(move.isAccepted(), accepted);
    }

    void dropCompressesInOrderAndRests() {
        const auto a = MakeFile(PathOf("a.bin"), 300000, 1);
        const auto b = MakeFile(PathOf("b.txt"), 0, 2);
        const auto c = MakeFile(PathOf("c.dat"), 20000, 3);
        QVERIFY(SendDrop(*form_, {FileUrl(PathOf("a.bin")), FileUrl(PathOf("b.txt")), FileUrl(PathOf("c.dat"))}));
        // The drop handler only posts the batch: nothing runs before the event loop gets it.
        QVERIFY(form_->labels.empty());
        RunPostedDrops(*form_);

        QCOMPARE(form_->labels,
                 (std::vector<std::string>{PathOf("a.bin"), PathOf("b.txt"), PathOf("c.dat"), std::string()}));
        QVERIFY(HoldsExactly(PathOf("a.bin.gz"), a));
        QVERIFY(HoldsExactly(PathOf("b.txt.gz"), b));
        QVERIFY(HoldsExactly(PathOf("c.dat.gz"), c));
        QVERIFY(dialogs_.shown.empty());
        QVERIFY(form_->isVisible());
        QVERIFY(form_->CancelButton->isHidden());
        QCOMPARE(form_->ReadProgress->value(), 0);
        QCOMPARE(form_->WriteProgress->value(), 0);
        QVERIFY(form_->LabelFileName->text().isEmpty());
        QVERIFY(!form_->Jobs().Batch().Running());
    }

    void nameThatIsNoUtf8() {
        // Spelled as bytes: PathOf reads its name as UTF-8, which would put U+FFFD for these.
        const uri_bytes::TEmptiedAfter emptied(dir_->path().toStdString());
        const std::string name = dir_->path().toStdString() + "/caf\xE9-\xFF.bin";
        const auto bytes = MakeFile(name, 5000, 4);
        QVERIFY(Exists(name));
        const QByteArray encoded =
            "file://" + QByteArray(name.data(), static_cast<qsizetype>(name.size())).toPercentEncoding("/");
        QVERIFY(SendDrop(*form_, {QUrl::fromEncoded(encoded)}));
        RunPostedDrops(*form_);
        QVERIFY(dialogs_.shown.empty());
        QVERIFY(HoldsExactly(name + ".gz", bytes));
    }

    void notLocalIsNamedInWarning_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("sftp") << "sftp://host.example/home/me/notes.txt";
        QTest::newRow("trash") << "trash:///old.txt";
        QTest::newRow("other host") << "file://server.example/share/x.txt";
    }
    void notLocalIsNamedInWarning() {
        QFETCH(QString, url);
        const auto a = MakeFile(PathOf("a.bin"), 1000, 5);
        QVERIFY(SendDrop(*form_, {QUrl(url), FileUrl(PathOf("a.bin"))}));
        RunPostedDrops(*form_);
        QCOMPARE(dialogs_.Kinds(), QStringList{"warning"});
        QCOMPARE(dialogs_.shown[0].caption, QString("警告"));
        QCOMPARE(dialogs_.shown[0].text,
                 QString::fromStdString(texts::CannotOpen(url.toStdString(), texts::NotALocalFile())));
        QVERIFY(HoldsExactly(PathOf("a.bin.gz"), a));  // the rest of the drop still runs
    }

    // A warning's box that cannot be built for want of memory is built once more with the memory
    // kept for boxes set free; one that fails even then is only counted among the batch's failed
    // files, and nothing is written to stderr in its place. The drop goes on either way, and the next
    // warning finds the memory kept again.
    void warningShortOfMemory_data() {
        QTest::addColumn<int>("failures");  // of each warning's box
        QTest::addColumn<bool>("shown");
        QTest::newRow("built the second time") << 1 << true;
        QTest::newRow("not even then") << 2 << false;
    }
    void warningShortOfMemory() {
        QFETCH(int, failures);
        QFETCH(bool, shown);
        const QString one = "sftp://host.example/one.txt", two = "sftp://host.example/two.txt";
        const auto a = MakeFile(PathOf("a.bin"), 1000, 5);
        dialogs_.warningFailures = failures;
        TStderrCapture errors;
        QVERIFY(SendDrop(*form_, {QUrl(one), FileUrl(PathOf("a.bin")), QUrl(two)}));
        RunPostedDrops(*form_);
        const std::string written = errors.Text();

        QVERIFY(HoldsExactly(PathOf("a.bin.gz"), a));
        QStringList warnings;
        for (const QString& url : {one, two})
            warnings << QString::fromStdString(texts::CannotOpen(url.toStdString(), texts::NotALocalFile()));
        if (shown) {
            QCOMPARE(dialogs_.Kinds(), (QStringList{"warning", "warning"}));
            for (int i = 0; i < 2; ++i) QCOMPARE(dialogs_.shown[i].text, warnings[i]);
        } else {
            QVERIFY(dialogs_.shown.empty());
        }
        for (const QString& text : warnings)
            QVERIFY2(written.find(text.toStdString()) == std::string::npos, written.c_str());
        QVERIFY2(written.find("警告") == std::string::npos, written.c_str());
    }

    // A percent-encoded NUL would cut the path short, at another file: refused, shown as dropped.
    void nulInAPathIsRefused() {
        const auto report = MakeFile(PathOf("report.txt"), 1000, 7);
        const QByteArray encoded =
            QUrl::fromLocalFile(QString::fromStdString(PathOf("report.txt"))).toEncoded() + "%00.pdf";
        QVERIFY(SendDrop(*form_, {QUrl::fromEncoded(encoded)}));
        RunPostedDrops(*form_);
        QCOMPARE(dialogs_.Kinds(), QStringList{"warning"});
        QCOMPARE(dialogs_.shown[0].text,
                 QString::fromStdString(texts::CannotOpen(encoded.toStdString(), texts::NotAPath())));
        QVERIFY(testing_gzip::ReadAll(PathOf("report.txt")) == report);
        QVERIFY(!Exists(PathOf("report.txt.gz")));
    }

    // A list as a file manager writes it: comments are passed over without a word; a URI with a
    // query or a fragment, or with no absolute path, names no file and is refused as dropped, its
    // file left alone (the relative one is never taken from the program's own folder).
    void uriListCommentsQueriesAndFragments() {
        const auto q = MakeFile(PathOf("q"), 1000, 8);
        const auto a = MakeFile(PathOf("a.bin"), 1000, 9);
        const auto rel = MakeFile(PathOf("rel2.txt"), 1000, 10);
        const TWorkingFolder here(dir_->path().toStdString());
        const QByteArray base = FileUrl(PathOf("q")).toEncoded();
        const QByteArray query = base + "?x=1", fragment = base + "#part", relative = "file:rel2.txt";
        QVERIFY(SendUriList(*form_, "# dragged from a file manager\r\n" + query + "\r\n#" + base + "\r\n" + fragment +
                                        "\r\n" + relative + "\r\n\r\n" + FileUrl(PathOf("a.bin")).toEncoded() + "\n"));
        RunPostedDrops(*form_);
        QCOMPARE(dialogs_.Kinds(), (QStringList{"warning", "warning", "warning"}));
        QCOMPARE(dialogs_.shown[0].text,
                 QString::fromStdString(texts::CannotOpen(query.toStdString(), texts::QueryOrFragment())));
        QCOMPARE(dialogs_.shown[1].text,
                 QString::fromStdString(texts::CannotOpen(fragment.toStdString(), texts::QueryOrFragment())));
        QCOMPARE(dialogs_.shown[2].text,
                 QString::fromStdString(texts::CannotOpen(relative.toStdString(), texts::NotAnAbsolutePath())));
        QCOMPARE(form_->labels, (std::vector<std::string>{PathOf("a.bin"), std::string()}));
        QVERIFY(testing_gzip::ReadAll(PathOf("q")) == q);
        QVERIFY(!Exists(PathOf("q.gz")));
        QVERIFY(testing_gzip::ReadAll(PathOf("rel2.txt")) == rel);
        QVERIFY(!Exists(PathOf("rel2.txt.gz")));
        QVERIFY(HoldsExactly(PathOf("a.bin.gz"), a));
    }

    // A URI's bytes are the path's bytes, raw or escaped, through a drop and either kind of paste:
    // the file it names is compressed and no other, above all none it could be misread as; with
    // the box checked only its source goes. A URI that names no file here is refused as given.
    void uriBytesNameTheirFile_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("deleting");
        for (const char* route : {"drop", "paste uri-list", "paste gnome copy"})
            for (std::size_t index = 0; index < uri_bytes::Cases().size(); ++index)
                QTest::addRow("%s: %s", route, uri_bytes::Cases()[index].row)
                    << QString::fromLatin1(route) << int(index) << (route[0] == 'd');
    }
    void uriBytesNameTheirFile() {
        QFETCH(QString, route);
        QFETCH(int, index);
        QFETCH(bool, deleting);
        const uri_bytes::TCase& item = uri_bytes::Cases()[static_cast<std::size_t>(index)];
        const std::string folder = dir_->path().toStdString();
        const uri_bytes::TEmptiedAfter emptied(folder);
        const auto made = uri_bytes::MakeFiles(folder);
        form_->CheckDelete->setChecked(deleting);
        const QByteArray uri = uri_bytes::UriOf(item, dir_->path());
        if (route == "drop") {
            QVERIFY(SendUriList(*form_, uri + "\r\n"));
        } else {
            const bool gnome = route == "paste gnome copy";
            QGuiApplication::clipboard()->setMimeData(
                new TBytesMimeData(gnome ? "x-special/gnome-copied-files" : "text/uri-list",
                                   gnome ? "copy\n" + uri : uri + "\r\n"));
            QVERIFY(ShowActive());
            QTest::keyClick(form_.get(), Qt::Key_V, Qt::ControlModifier);
        }
        RunPostedDrops(*form_);

        const std::string wrong = uri_bytes::WhatWentWrong(folder, made, item.target, deleting);
        QVERIFY2(wrong.empty(), wrong.c_str());
        if (item.target.empty()) {
            QCOMPARE(dialogs_.Kinds(), QStringList{"warning"});
            QCOMPARE(dialogs_.shown[0].text,
                     QString::fromStdString(texts::CannotOpen(uri.toStdString(), texts::NotALocalFile())));
        } else {
            QVERIFY(dialogs_.shown.empty());
            QVERIFY(!form_->labels.empty());
            QCOMPARE(form_->labels.front(), folder + "/" + item.target);
        }
    }

    void dialogSeesCurrentDisplay() {
        const std::string a = PathOf("a.bin");
        MakeFile(a, 200000, 6);
        QVERIFY(QDir(dir_->path()).mkdir("folder"));
        QString label;
        int readValue = -1, readMax = -2, writeValue = -1, writeMax = -2;
        bool cancelShown = false;
        int labelWidth = 0;
        dialogs_.onShow = [&](const TDialogRecord&) {
            labelWidth = form_->LabelFileName->width();
            label = form_->LabelFileName->text();
            readValue = form_->ReadProgress->value();
            readMax = form_->ReadProgress->maximum();
            writeValue = form_->WriteProgress->value();
            writeMax = form_->WriteProgress->maximum();
            cancelShown = form_->CancelButton->isVisible();
        };
        // The folder cannot be opened: its warning comes right after a.bin was done.
        QVERIFY(SendDrop(*form_, {FileUrl(a), FileUrl(PathOf("folder"))}));
        RunPostedDrops(*form_);
        QCOMPARE(dialogs_.Kinds(), QStringList{"warning"});
        QCOMPARE(label, QString::fromStdString(a));
        QCOMPARE(readMax, 200000);
        QCOMPARE(readValue, readMax);
        QVERIFY(writeMax > 0);
        QCOMPARE(writeValue, writeMax);
        QVERIFY(cancelShown);
        // The label sized itself to the path; it may run past the window's edge.
        QVERIFY(labelWidth >= form_->LabelFileName->fontMetrics().horizontalAdvance(QString::fromStdString(a)));
    }

    // Cancel clicked, or Escape pressed wherever the focus is: the same end of the batch.
    void cancelEndsBatch_data() {
        QTest::addColumn<bool>("escape");
        QTest::addColumn<QString>("focus");  // with Escape: "" for the window itself
        QTest::newRow("click") << false << "";
        QTest::newRow("escape on the window") << true << "";
        QTest::newRow("escape on the delete box") << true << "CheckDelete";
        QTest::newRow("escape on cancel") << true << "CancelButton";
    }
    void cancelEndsBatch() {
        QFETCH(bool, escape);
        QFETCH(QString, focus);
        const std::string big = PathOf("big.bin"), second = PathOf("second.bin"), third = PathOf("third.bin");
        const auto bigBytes = MakeFile(big, 4000000, 7);
        const auto secondBytes = MakeFile(second, 1000, 8);
        MakeFile(third, 1000, 9);
        const std::string queued = PathOf("queued.bin");
        MakeFile(queued, 1000, 10);
        if (escape) QVERIFY(ShowActive());
        bool visibleWhenClicked = false;
        OnFirstProgress(form_->ReadProgress, [&] {
            // Another drop waits behind this batch; Cancel ends both.
            SendDrop(*form_, {FileUrl(queued)});
            QCoreApplication::sendPostedEvents(form_.get(), TDropFilesEvent::EventType());
            QCOMPARE(form_->Jobs().Batch().Waiting(), std::size_t(1));
            visibleWhenClicked = form_->CancelButton->isVisible();
            if (escape) {
                QWidget* focused = focus.isEmpty() ? form_.get() : form_->findChild<QWidget*>(focus);
                focused->setFocus();
                QTest::keyClick(form_.get(), Qt::Key_Escape);
            } else {
                QTest::mouseClick(form_->CancelButton, Qt::LeftButton);
            }
        });
        QVERIFY(SendDrop(*form_, {FileUrl(big), FileUrl(second), FileUrl(third)}));
        RunPostedDrops(*form_);

        QVERIFY(visibleWhenClicked);
        QVERIFY(form_->Canceled);
        QVERIFY(!Exists(big + ".gz"));
        QVERIFY(!Exists(second + ".gz"));
        QVERIFY(!Exists(third + ".gz"));
        QVERIFY(!Exists(queued + ".gz"));
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden).size(), 4);  // no temporaries
        QCOMPARE(testing_gzip::ReadAll(big), bigBytes);
        QCOMPARE(form_->Jobs().Batch().Waiting(), std::size_t(0));
        QVERIFY(form_->CancelButton->isHidden());
        QCOMPARE(form_->ReadProgress->value(), 0);
        QVERIFY(form_->isVisible() || !escape);  // Escape cancels; it never closes the window

        // The next drop starts afresh.
        QVERIFY(SendDrop(*form_, {FileUrl(second)}));
        RunPostedDrops(*form_);
        QVERIFY(HoldsExactly(second + ".gz", secondBytes));
    }

    void dropDuringBatchWaits() {
        const std::string a1 = PathOf("a1.bin"), a2 = PathOf("a2.bin"), b1 = PathOf("b1.bin");
        const auto a1Bytes = MakeFile(a1, 3000000, 11);
        const auto a2Bytes = MakeFile(a2, 1000, 12);
        const auto b1Bytes = MakeFile(b1, 1000, 13);
        bool accepted = false;
        OnFirstProgress(form_->ReadProgress, [&] { accepted = SendDrop(*form_, {FileUrl(b1)}); });
        QVERIFY(SendDrop(*form_, {FileUrl(a1), FileUrl(a2)}));
        RunPostedDrops(*form_);

        QVERIFY(accepted);
        QCOMPARE(form_->labels, (std::vector<std::string>{a1, a2, std::string(), b1, std::string()}));
        QVERIFY(HoldsExactly(a1 + ".gz", a1Bytes));
        QVERIFY(HoldsExactly(a2 + ".gz", a2Bytes));
        QVERIFY(HoldsExactly(b1 + ".gz", b1Bytes));
        QVERIFY(!form_->Jobs().Batch().Running());
    }

    // Files copied in a file manager, pasted with either key: run as a drop of them is, the
    // refusals included. A "cut" deletes nothing the check box does not ask for.
    void pasteRunsAsDrop_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("head");  // what comes before the URIs
        QTest::addColumn<int>("key");
        QTest::newRow("uri-list, Ctrl+V") << "text/uri-list" << QByteArray() << (Qt::CTRL | Qt::Key_V).toCombined();
        QTest::newRow("uri-list, Shift+Insert")
            << "text/uri-list" << QByteArray() << (Qt::SHIFT | Qt::Key_Insert).toCombined();
        QTest::newRow("gnome copy, Ctrl+V")
            << "x-special/gnome-copied-files" << QByteArray("copy\n") << (Qt::CTRL | Qt::Key_V).toCombined();
        QTest::newRow("gnome cut, Shift+Insert")
            << "x-special/gnome-copied-files" << QByteArray("cut\n") << (Qt::SHIFT | Qt::Key_Insert).toCombined();
    }
    void pasteRunsAsDrop() {
        QFETCH(QString, format);
        QFETCH(QByteArray, head);
        QFETCH(int, key);
        const std::string a = PathOf("a b.bin"), b = PathOf("b.bin"), report = PathOf("report.txt");
        const auto aBytes = MakeFile(a, 3000000, 31);
        const auto bBytes = MakeFile(b, 1000, 32);
        const auto reportBytes = MakeFile(report, 1000, 33);
        const QByteArray nul = FileUrl(report).toEncoded() + "%00.pdf";
        const QByteArray sftp = "sftp://host.example/home/me/notes.txt";
        const QByteArray query = FileUrl(report).toEncoded() + "?page=2";
        const QByteArray relative = "file:../" + QFileInfo(QString::fromStdString(report)).dir().dirName().toUtf8() +
                                    "/report.txt";
        const TWorkingFolder here(dir_->path().toStdString());
        auto copy = [&](const QList<QByteArray>& uris) {
            QByteArray text = head;
            for (const QByteArray& uri : uris) text += uri + (format == "text/uri-list" ? "\r\n" : "\n");
            auto* mime = new QMimeData;
            mime->setData(format, text);
            QGuiApplication::clipboard()->setMimeData(mime);
        };
        form_->show();
        form_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        form_->CheckDelete->setFocus();
        const QKeyCombination combination = QKeyCombination::fromCombined(key);
        bool pastedDuringBatch = false;
        OnFirstProgress(form_->ReadProgress, [&] {
            // During the batch a paste waits behind it, as a drop does.
            copy({FileUrl(b).toEncoded()});
            QTest::keyClick(form_.get(), combination.key(), combination.keyboardModifiers());
            RunPostedDrops(*form_);
            pastedDuringBatch = form_->Jobs().Batch().Running() && form_->Jobs().Batch().Waiting() == 1;
        });
        copy({"# copied files", FileUrl(a).toEncoded(), sftp, "#" + FileUrl(b).toEncoded(), nul, query, relative});
        QTest::keyClick(form_.get(), combination.key(), combination.keyboardModifiers());
        RunPostedDrops(*form_);

        QVERIFY(pastedDuringBatch);
        QCOMPARE(form_->labels, (std::vector<std::string>{a, std::string(), b, std::string()}));
        QVERIFY(HoldsExactly(a + ".gz", aBytes));
        QVERIFY(HoldsExactly(b + ".gz", bBytes));
        QCOMPARE(testing_gzip::ReadAll(a), aBytes);
        QCOMPARE(testing_gzip::ReadAll(report), reportBytes);
        QVERIFY(!Exists(report + ".gz"));
        QCOMPARE(dialogs_.Kinds(), (QStringList{"warning", "warning", "warning", "warning"}));
        QCOMPARE(dialogs_.shown[0].text,
                 QString::fromStdString(texts::CannotOpen(sftp.toStdString(), texts::NotALocalFile())));
        QCOMPARE(dialogs_.shown[1].text,
                 QString::fromStdString(texts::CannotOpen(nul.toStdString(), texts::NotAPath())));
        QCOMPARE(dialogs_.shown[2].text,
                 QString::fromStdString(texts::CannotOpen(query.toStdString(), texts::QueryOrFragment())));
        QCOMPARE(dialogs_.shown[3].text,
                 QString::fromStdString(texts::CannotOpen(relative.toStdString(), texts::NotAnAbsolutePath())));
    }

    // Text or an empty clipboard is no files: nothing runs.
    void pasteOfNoFilesDoesNothing() {
        form_->show();
        form_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        QGuiApplication::clipboard()->setText(QString::fromStdString("file://" + PathOf("x")));
        QTest::keyClick(form_.get(), Qt::Key_V, Qt::ControlModifier);
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(form_.get(), Qt::Key_Insert, Qt::ShiftModifier);
        RunPostedDrops(*form_);
        QVERIFY(form_->labels.empty());
        QVERIFY(dialogs_.shown.empty());
    }

    void closeDuringBatchLetsItFinish() {
        const std::string a = PathOf("a.bin"), b = PathOf("b.bin"), late = PathOf("late.bin");
        const auto aBytes = MakeFile(a, 3000000, 14);
        const auto bBytes = MakeFile(b, 1000, 15);
        MakeFile(late, 1000, 16);
        bool closed = true, stillShown = false;
        OnFirstProgress(form_->ReadProgress, [&] {
            closed = form_->close();
            stillShown = form_->isVisible();
            SendDrop(*form_, {FileUrl(late)});  // the program is ending: not run
        });
        QVERIFY(SendDrop(*form_, {FileUrl(a), FileUrl(b)}));
        RunPostedDrops(*form_);

        QVERIFY(!closed);
        QVERIFY(stillShown);
        QVERIFY(!form_->Canceled);
        QVERIFY(HoldsExactly(a + ".gz", aBytes));
        QVERIFY(HoldsExactly(b + ".gz", bBytes));
        QVERIFY(!Exists(late + ".gz"));
        QVERIFY(!form_->isVisible());  // closed once the batch was done
    }

    // Outside a batch Cancel is hidden and Escape does nothing: no flag is left set to stop the
    // next file, and the window stays.
    void escapeOutsideBatchDoesNothing() {
        const std::string a = PathOf("a.bin");
        const auto aBytes = MakeFile(a, 1000, 44);
        QVERIFY(ShowActive());
        QTest::keyClick(form_.get(), Qt::Key_Escape);
        QVERIFY(!form_->Canceled);
        QVERIFY(form_->isVisible());
        QVERIFY(dialogs_.shown.empty());
        form_->Jobs().Batch().Drops().DeflateFile(a);
        QVERIFY(HoldsExactly(a + ".gz", aBytes));
    }

    void closeKeys_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Ctrl+Q") << (Qt::CTRL | Qt::Key_Q).toCombined();
        QTest::newRow("Ctrl+W") << (Qt::CTRL | Qt::Key_W).toCombined();
    }
    // Ctrl+Q and Ctrl+W are the close box: outside a batch the window closes at once.
    void closeKeys() {
        QFETCH(int, key);
        const QKeyCombination combination = QKeyCombination::fromCombined(key);
        QVERIFY(ShowActive());
        form_->CheckDelete->setFocus();
        QTest::keyClick(form_.get(), combination.key(), combination.keyboardModifiers());
        QVERIFY(!form_->isVisible());
        QVERIFY(!form_->Canceled);
    }

    // During a batch they are the close box too: the batch runs to its end, the window on
    // screen and nothing canceled; a drop made meanwhile is not run; the window closes after.
    void closeKeysDuringBatchLetItFinish_data() { closeKeys_data(); }
    void closeKeysDuringBatchLetItFinish() {
        QFETCH(int, key);
        const QKeyCombination combination = QKeyCombination::fromCombined(key);
        const std::string a = PathOf("a.bin"), b = PathOf("b.bin"), late = PathOf("late.bin");
        const auto aBytes = MakeFile(a, 3000000, 45);
        const auto bBytes = MakeFile(b, 1000, 46);
        MakeFile(late, 1000, 47);
        QVERIFY(ShowActive());
        bool pressedDuringBatch = false, stillShown = false;
        OnFirstProgress(form_->ReadProgress, [&] {
            pressedDuringBatch = form_->Jobs().Batch().Running();
            QTest::keyClick(form_.get(), combination.key(), combination.keyboardModifiers());
            stillShown = form_->isVisible();
            SendDrop(*form_, {FileUrl(late)});  // the program is ending: not run
        });
        QVERIFY(SendDrop(*form_, {FileUrl(a), FileUrl(b)}));
        RunPostedDrops(*form_);

        QVERIFY(pressedDuringBatch);
        QVERIFY(stillShown);
        QVERIFY(!form_->Canceled);
        QVERIFY(HoldsExactly(a + ".gz", aBytes));
        QVERIFY(HoldsExactly(b + ".gz", bBytes));
        QVERIFY(!Exists(late + ".gz"));
        QVERIFY(!form_->isVisible());  // closed once the batch was done
    }

    void checkAnsweredYesEndsOnlyThatBatch() {
        const std::string a = PathOf("a.bin"), b = PathOf("b.bin");
        const auto aBytes = MakeFile(a, 1000, 17);
        MakeFile(b, 1000, 18);
        // Without its component the job's assertion fails; Yes raises out of the batch.
        TComInterface<IDeflater> component = form_->Deflater;
        form_->Deflater.Reset();
        dialogs_.answers = {TQuestionAnswer::Yes};
        QVERIFY(SendDrop(*form_, {FileUrl(a), FileUrl(b)}));
        QVERIFY(SendDrop(*form_, {FileUrl(a)}));
        RunPostedDrops(*form_);
        // The first batch ended at its failure; the second still ran (its question got No).
        QCOMPARE(dialogs_.Kinds(), (QStringList{"question", "error", "question"}));
        QCOMPARE(dialogs_.shown[0].caption, QString("_ASSERTE: "));
        QCOMPARE(dialogs_.shown[1].caption, QString("WEMBLE"));
        QVERIFY(dialogs_.shown[1].text.contains("intf != 0"));
        QVERIFY(!Exists(b + ".gz"));
        QVERIFY(form_->CancelButton->isHidden());
        QVERIFY(form_->LabelFileName->text().isEmpty());
        QVERIFY(!form_->Jobs().Batch().Running());

        form_->Deflater = component;
        QVERIFY(SendDrop(*form_, {FileUrl(a)}));
        RunPostedDrops(*form_);
        QVERIFY(HoldsExactly(a + ".gz", aBytes));
    }

    void realComponent() {
        cleanup();
        TComponentFactory module;
        TRecordingDialogs dialogs;
        auto form = std::make_unique<TMainForm>(nullptr, module, dialogs);
        if (!form->Deflater) QSKIP("the component module is not built beside the tests");
        QTemporaryDir dir;
        const std::string a = dir.filePath("a.bin").toStdString(), b = dir.filePath("b.bin").toStdString();
        const auto aBytes = MakeFile(a, 2500000, 19);
        const auto bBytes = MakeFile(b, 100, 20);
        QVERIFY(SendDrop(*form, {FileUrl(a), FileUrl(b)}));
        RunPostedDrops(*form);
        QVERIFY(dialogs.shown.empty());
        QVERIFY(HoldsExactly(a + ".gz", aBytes));
        QVERIFY(HoldsExactly(b + ".gz", bBytes));
    }
};

// ---- The real message boxes -------------------------------------------------------------------

namespace {

struct TBoxSeen {
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QWidget* parent = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
};

// Waits from inside the box's own loop until it is up, notes what it shows, then answers it.
void AnswerNextBox(TBoxSeen& seen, std::function<void(QMessageBox&)> answer) {
    QTimer::singleShot(0, qApp, [&seen, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            AnswerNextBox(seen, answer);
            return;
        }
        seen = {box->windowTitle(),     box->text(),         box->icon(),
                box->standardButtons(), box->parentWidget(), box->windowModality()};
        answer(*box);
    });
}

}  // namespace

class TMessageBoxDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void question_data() {
        QTest::addColumn<int>("button");  // 0: Escape
        QTest::addColumn<TQuestionAnswer>("answer");
        QTest::newRow("Yes") << int(QMessageBox::Yes) << TQuestionAnswer::Yes;
        QTest::newRow("No") << int(QMessageBox::No) << TQuestionAnswer::No;
        QTest::newRow("Cancel") << int(QMessageBox::Cancel) << TQuestionAnswer::Cancel;
        QTest::newRow("Escape") << 0 << TQuestionAnswer::Cancel;
    }
    void question() {
        QFETCH(int, button);
        QFETCH(TQuestionAnswer, answer);
        TBoxSeen seen;
        AnswerNextBox(seen, [button](QMessageBox& box) {
            if (button == 0)
                QTest::keyClick(&box, Qt::Key_Escape);
            else
                box.button(static_cast<QMessageBox::StandardButton>(button))->click();
        });
        QCOMPARE(MessageBoxDialogs().Ask("HRCHECK: ", "the report"), answer);
        QCOMPARE(seen.caption, QString("HRCHECK: "));
        QCOMPARE(seen.text, QString("the report"));
        QCOMPARE(seen.icon, QMessageBox::Question);
        QCOMPARE(seen.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        QVERIFY(!seen.parent);
        QCOMPARE(seen.modality, Qt::ApplicationModal);
    }

    void warningAndError() {
        QWidget owner;
        TBoxSeen warning, error;
        AnswerNextBox(warning, [](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); });
        MessageBoxDialogs().Warning(&owner, "警告", "ファイル x は開けません");
        AnswerNextBox(error, [](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); });
        ShowException(MessageBoxDialogs(), Exception("it failed"));

        QCOMPARE(warning.caption, QString("警告"));
        QCOMPARE(warning.text, QString("ファイル x は開けません"));
        QCOMPARE(warning.icon, QMessageBox::Warning);
        QCOMPARE(warning.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(warning.parent, &owner);
        QCOMPARE(error.caption, QString("WEMBLE"));
        QCOMPARE(error.text, QString("it failed"));
        QCOMPARE(error.icon, QMessageBox::Critical);
        QCOMPARE(error.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
};

// ---- The drop list ---------------------------------------------------------------------------

class TUrlDropHandleTest : public QObject {
    Q_OBJECT

private slots:
    void items_data() {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("local");
        QTest::newRow("plain") << QByteArray("file:///tmp/a.txt") << QByteArray("/tmp/a.txt") << true;
        QTest::newRow("space") << QByteArray("file:///tmp/a%20b.txt") << QByteArray("/tmp/a b.txt") << true;
        QTest::newRow("localhost") << QByteArray("file://localhost/tmp/x") << QByteArray("/tmp/x") << true;
        QTest::newRow("LOCALHOST") << QByteArray("FILE://LOCALHOST/tmp/x") << QByteArray("/tmp/x") << true;
        QTest::newRow("japanese") << QByteArray("file:///tmp/%E5%9C%A7%E7%B8%AE.txt")
                                  << QByteArray("/tmp/\xE5\x9C\xA7\xE7\xB8\xAE.txt") << true;
        QTest::newRow("no utf-8") << QByteArray("file:///tmp/%FF%FE%80") << QByteArray("/tmp/\xFF\xFE\x80") << true;
        QTest::newRow("escaped percent") << QByteArray("file:///tmp/100%25") << QByteArray("/tmp/100%") << true;
        QTest::newRow("other host") << QByteArray("file://server/share/x") << QByteArray("file://server/share/x")
                                    << false;
        QTest::newRow("sftp") << QByteArray("sftp://me@host/x.txt") << QByteArray("sftp://me@host/x.txt") << false;
        QTest::newRow("no password shown")
            << QByteArray("sftp://me:secret@host/x") << QByteArray("sftp://me@host/x") << false;
        QTest::newRow("trash") << QByteArray("trash:///x.txt") << QByteArray("trash:///x.txt") << false;
        // Escaped, '?' and '#' are a name's own; bare, they start a query or a fragment.
        QTest::newRow("escaped ? and #") << QByteArray("file:///tmp/a%3Fb%23c") << QByteArray("/tmp/a?b#c") << true;
        QTest::newRow("query") << QByteArray("file:///tmp/q?x=1") << QByteArray("file:///tmp/q?x=1") << false;
        QTest::newRow("empty query") << QByteArray("file:///tmp/q?") << QByteArray("file:///tmp/q?") << false;
        QTest::newRow("fragment") << QByteArray("file:///tmp/q#part") << QByteArray("file:///tmp/q#part") << false;
        QTest::newRow("empty fragment") << QByteArray("file:///tmp/q#") << QByteArray("file:///tmp/q#") << false;
        // A raw byte is that byte, whatever it would be as UTF-8; refused, the URI is shown as given.
        QTest::newRow("raw Latin-1") << QByteArray("file:///tmp/caf\xE9") << QByteArray("/tmp/caf\xE9") << true;
        QTest::newRow("raw blank and tab") << QByteArray("file:///tmp/a b\tc") << QByteArray("/tmp/a b\tc") << true;
        QTest::newRow("raw byte, other host")
            << QByteArray("file://server/caf\xE9") << QByteArray("file://server/caf\xE9") << false;
        // QUrl drops a host it cannot read and keeps the path: that path is no file of ours.
        QTest::newRow("host no name") << QByteArray("file://caf%E9/tmp/x") << QByteArray("file://caf%E9/tmp/x") << false;
        QTest::newRow("host with a blank") << QByteArray("file://a b/tmp/x") << QByteArray("file://a b/tmp/x") << false;
        QTest::newRow("sftp, host no name") << QByteArray("sftp://caf\xE9/x") << QByteArray("sftp://caf\xE9/x") << false;
        // A user or a port makes it some server's path.
        QTest::newRow("user, no host") << QByteArray("file://me@/tmp/x") << QByteArray("file://me@/tmp/x") << false;
        QTest::newRow("user at localhost")
            << QByteArray("file://me@localhost/tmp/x") << QByteArray("file://me@localhost/tmp/x") << false;
        QTest::newRow("port") << QByteArray("file://localhost:21/tmp/x") << QByteArray("file://localhost:21/tmp/x")
                              << false;
        QTest::newRow("password, file:") << QByteArray("file://me:pw@/tmp/x") << QByteArray("file://me@/tmp/x") << false;
    }
    void items() {
        QFETCH(QByteArray, url);
        QFETCH(QByteArray, text);
        QFETCH(bool, local);
        const TDroppedItem item = TUrlDropHandle::ItemOf(url);
        QCOMPARE(QByteArray::fromStdString(item.text), text);
        QCOMPARE(item.isLocalPath, local);
    }

    void uriList_data() {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QByteArrayList>("urls");
        const QByteArrayList ab{"file:///a", "file:///b"};
        QTest::newRow("crlf") << QByteArray("file:///a\r\nfile:///b\r\n") << ab;
        QTest::newRow("bare lf, no last newline") << QByteArray("file:///a\nfile:///b") << ab;
        QTest::newRow("comments") << QByteArray("# from the desktop\r\nfile:///a\r\n#file:///c\r\nfile:///b\r\n#") << ab;
        QTest::newRow("empty lines and blanks") << QByteArray("\r\n  file:///a \r\n\r\n\tfile:///b\r\n\n") << ab;
        QTest::newRow("ended by a NUL") << QByteArray("file:///a\r\nfile:///b\r\n\0", 23) << ab;
        QTest::newRow("only comments") << QByteArray("# nothing\r\n#\r\n") << QByteArrayList{};
        QTest::newRow("raw bytes kept") << QByteArray("file:///caf\xE9\r\nfile:///%E9 \xFF\n")
                                        << QByteArrayList{"file:///caf\xE9", "file:///%E9 \xFF"};
    }
    void uriList() {
        QFETCH(QByteArray, list);
        QFETCH(QByteArrayList, urls);
        QCOMPARE(TUrlDropHandle::UrisOfUriList(list), urls);
    }

    // A drop's items are read in their turns; only one that may be a local path ending in .gz
    // (another item's output name) is read ahead, and none of those may be missed.
    void archivesReadAhead_data() {
        QTest::addColumn<QByteArray>("uri");
        QTest::addColumn<bool>("readAhead");
        QTest::newRow("archive") << QByteArray("file:///t/a.gz") << true;
        QTest::newRow("scheme in capitals") << QByteArray("FILE:///t/a.gz") << true;
        QTest::newRow("escaped z") << QByteArray("file:///t/a.g%7A") << true;
        QTest::newRow("escaped dot") << QByteArray("file:///t/a%2Egz") << true;
        QTest::newRow("all escaped") << QByteArray("file:///t/a%2E%67%7A") << true;
        QTest::newRow("text") << QByteArray("file:///t/a.txt") << false;
        QTest::newRow("folder named .gz") << QByteArray("file:///t/x.gz/") << false;
        QTest::newRow("query after .gz") << QByteArray("file:///t/a.gz?x") << false;
    }
    void archivesReadAhead() {
        QFETCH(QByteArray, uri);
        QFETCH(bool, readAhead);
        const std::unique_ptr<TUrlDropHandle> drop = TUrlDropHandle::OfUriList("file:///t/first\r\n" + uri + "\r\n");
        QCOMPARE(drop->Count(), 2u);
        const TDroppedItem item = drop->Item(1);
        QCOMPARE(drop->MayEndInGz(1), readAhead);
        QCOMPARE(item.isLocalPath && item.text.ends_with(".gz"), readAhead);
        QVERIFY(!drop->MayEndInGz(0));
        QCOMPARE(drop->Item(0).text, std::string("/t/first"));
    }

    void listInOrderUntilFinished() {
        const QString longName = QString(5000, QChar('n'));
        TUrlDropHandle drop({QUrl("file:///b"), QUrl("sftp://h/a"), QUrl::fromLocalFile("/tmp/" + longName)});
        QCOMPARE(drop.Count(), 3u);
        QCOMPARE(drop.Item(0).text, std::string("/b"));
        QVERIFY(!drop.Item(1).isLocalPath);
        QCOMPARE(drop.Item(2).text.size(), std::size_t(5005));
        drop.Finish();
        QCOMPARE(drop.Count(), 0u);
    }
};

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    int failures = 0;
    {
        TUrlDropHandleTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        TMessageBoxDialogsTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        TMainFormTest test;
        failures += QTest::qExec(&test, argc, argv);
    }
    return failures;
}

#include "main_form_test.moc"
