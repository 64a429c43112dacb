// The program's one window: its controls, the component it holds, and drops turned into batches.
#include "shell/main_form.h"

#include "platform/exceptions.h"
#include "jobs/texts.h"
#include "shell/close_box_watch.h"
#include "shell/desktop/batch_desktop.h"
#include "shell/drop_handle.h"
#include "ui_main_form.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>

#include <cstdio>
#include <new>

TMainForm* MainForm = nullptr;

namespace {

const QString kWindowFontFamily = QStringLiteral("ＭＳ Ｐゴシック");
constexpr int kWindowFontPixelSize = 12;
const QString kWarningCaption = QStringLiteral("警告");
const QString kUriListType = QStringLiteral("text/uri-list");
// GNOME Files, Nemo, Caja and others put copied files here: "copy" or "cut", then one URI a line.
const QString kCopiedFilesType = QStringLiteral("x-special/gnome-copied-files");

// The display follows the jobs at most every other frame (30 times a second, smooth for a
// progress bar), and only once enough chunks have gone by to carry the cost of a repaint
// (200-350 us) at around a microsecond per chunk; when chunks come slowly (many small files,
// each synced to disk) it still moves four times a second.
constexpr qint64 kDisplayIntervalMs = 33;
constexpr qint64 kPumpIntervalNs = 4'000'000;
constexpr int kPassesPerDisplay = 128;
constexpr qint64 kDisplayStaleMs = 250;

void InstallFontSubstitutes() {
    // The window's face is a Windows font; here its metric twin from the IPA fonts stands in,
    // and failing that whatever sans-serif face the system has.
    if (QFont::substitutes(kWindowFontFamily).isEmpty())
        QFont::insertSubstitutions(kWindowFontFamily, {QStringLiteral("IPAPGothic"), QStringLiteral("sans-serif")});
}

// The drag offers only what we take: a copy. A move would let some sources delete the files.
template <class DragEvent>
void AcceptUriList(DragEvent* event) {
    if (!event->mimeData()->hasFormat(kUriListType)) {
        event->ignore();
        return;
    }
    if (event->possibleActions() & Qt::CopyAction) event->setDropAction(Qt::CopyAction);
    event->accept();
}

// The files on the clipboard, as a drop of them would give them. A "cut" is taken as a copy:
// what happens to the sources is the check box's business, never the file manager's.
QList<QUrl> CopiedFiles(const QMimeData* mime) {
    if (!mime) return {};
    if (mime->hasFormat(kUriListType)) return TUrlDropHandle::UrlsOfUriList(mime->data(kUriListType));
    if (!mime->hasFormat(kCopiedFilesType)) return {};
    const QByteArray list = mime->data(kCopiedFilesType);
    const qsizetype operationEnd = list.indexOf('\n');
    if (operationEnd < 0) return {};
    return TUrlDropHandle::UrlsOfUriList(list.mid(operationEnd + 1));  // after the operation
}

// A plain top-level QWidget is heard as a filler; a screen reader expects a top-level window to be
// a frame, which is what AT-SPI makes of Qt's Window role.
QAccessibleInterface* AccessibleWindowOf(const QString& className, QObject* object) {
    if (className != QLatin1String(TMainForm::staticMetaObject.className())) return nullptr;
    auto* window = qobject_cast<TMainForm*>(object);
    return window ? new QAccessibleWidget(window, QAccessible::Window) : nullptr;
}

}  // namespace

TMainForm::TMainForm(QWidget* owner, TComponentFactory& factory, IDialogs& dialogs)
    : QWidget(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::TMainForm>()),
      dialogs_(dialogs),
      jobs_(*this, Deflater, Canceled),
      desktop_(std::make_unique<TBatchDesktop>()) {
    // Qt keeps each factory once, however many windows install it.
    QAccessible::installFactory(AccessibleWindowOf);
    InstallFontSubstitutes();
    ui_->setupUi(this);
    ReadProgress = ui_->ReadProgress;
    WriteProgress = ui_->WriteProgress;
    LabelFileName = ui_->LabelFileName;
    CheckDelete = ui_->CheckDelete;
    CancelButton = ui_->CancelButton;

    QFont font(kWindowFontFamily);
    font.setPixelSize(kWindowFontPixelSize);
    setFont(font);
    setFixedSize(308, 101);
    QIcon icon;
    for (const QString& name : {QStringLiteral(":/icons/wemble-32.xpm"), QStringLiteral(":/icons/wemble-16.xpm")})
        if (QFile::exists(name)) icon.addFile(name);
    if (!icon.isNull()) setWindowIcon(icon);
    connect(CancelButton, &QPushButton::clicked, this, &TMainForm::CancelButtonClick);
    // Whichever control has the focus, the window takes the paste; a click on the window's
    // free space gives it the focus, and Tab still goes only between the check box and Cancel.
    setFocusPolicy(Qt::ClickFocus);
    auto* paste = new QAction(this);
    paste->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)});
    paste->setShortcutContext(Qt::WindowShortcut);
    connect(paste, &QAction::triggered, this, &TMainForm::PasteFiles);
    addAction(paste);
    // The keys work as the controls do, and a batch pumping messages sees them as it sees a click
    // on Cancel: Escape is the Cancel button, Ctrl+Q and Ctrl+W the close box.
    auto* cancel = new QAction(this);
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    cancel->setShortcutContext(Qt::WindowShortcut);
    connect(cancel, &QAction::triggered, this, &TMainForm::EscapePressed);
    addAction(cancel);
    auto* closing = new QAction(this);
    closing->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Q), QKeySequence(Qt::CTRL | Qt::Key_W)});
    closing->setShortcutContext(Qt::WindowShortcut);
    connect(closing, &QAction::triggered, this, &QWidget::close);
    addAction(closing);

    factory.InitializeCom();
    CreateComponent(factory);
    FormCreate();
}

void TMainForm::CreateComponent(TComponentFactory& factory) {
    HRESULT hr = factory.CreateInstance(CLSID_Deflater, nullptr, CLSCTX_SERVER, IID_IDeflater, Deflater.OutVoid());
    // A library that knows no remote servers refuses the full server context as a whole.
    if (hr == E_INVALIDARG)
        hr = factory.CreateInstance(CLSID_Deflater, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDeflater,
                                    Deflater.OutVoid());
    HrCheck(*this, hr, texts::kReportCreate, __FILE__, __LINE__);
    if (AssertCheck(*this, static_cast<bool>(Deflater), texts::kReportDeflaterNotNull, __FILE__, __LINE__))
        Deflater->put_Setting(kDeflaterDefaultSetting);  // the default budget; nothing to do if refused
}

void TMainForm::FormCreate() {
    setAcceptDrops(true);
    // A click on the close box while a box waits ends the program after the batch, as one
    // during the batch does.
    closeBoxWatch_ = std::make_unique<TCloseBoxWatch>(*this, [this] { RequestEnd(false); });
}

TMainForm::~TMainForm() {
    // The component goes before the controls, while the window it reports to is still whole.
    Deflater.Reset();
    DiscardQueuedDrops();
    if (MainForm == this) MainForm = nullptr;
}

void TMainForm::DeflateFile(const std::string& path) { jobs_.DeflateFile(path); }

void TMainForm::DropFiles(TDropHandle& drop) { jobs_.DropFiles(drop); }

void TMainForm::CancelButtonClick() {
    Canceled = true;
    // Cancel means "stop": the drops waiting behind this batch go too.
    DiscardQueuedDrops();
}

void TMainForm::EscapePressed() {
    // Only while Cancel is on show: outside a batch the flag must stay clear for the next file,
    // as a click on the hidden button could not set it.
    if (CancelButton->isHidden()) return;
    CancelButtonClick();
}

void TMainForm::RequestEnd(bool cancel) {
    DiscardQueuedDrops();
    if (cancel) {
        // Nobody is left to answer a box: the one waiting goes as its Escape would, and none
        // comes after it, so the batch can return and the program end.
        endingNow_ = true;
        dialogs_.CloseWaiting();
    }
    if (!batchRunning_) {
        QCoreApplication::quit();
        return;
    }
    if (cancel) Canceled = true;
    endRequested_ = true;
}

// ---- Drops --------------------------------------------------------------------------------

void TMainForm::dragEnterEvent(QDragEnterEvent* event) { AcceptUriList(event); }

void TMainForm::dragMoveEvent(QDragMoveEvent* event) { AcceptUriList(event); }

void TMainForm::dropEvent(QDropEvent* event) {
    if (!event->mimeData()->hasFormat(kUriListType)) {
        event->ignore();
        return;
    }
    // Each call fetches the list from the source again; one fetch is the drop. Qt's urls() would
    // take the list's comment lines for URLs, so the list is read here, each URI in its turn.
    std::unique_ptr<TUrlDropHandle> drop = TUrlDropHandle::OfUriList(event->mimeData()->data(kUriListType));
    if (event->possibleActions() & Qt::CopyAction) event->setDropAction(Qt::CopyAction);
    event->accept();
    // The source hears that the drop is done only once we return from here, so the batch waits
    // for the event loop; a batch run in here would also nest the next drop inside this one.
    QCoreApplication::postEvent(this, new TDropFilesEvent(std::move(drop)));
}

void TMainForm::PasteFiles() {
    QList<QUrl> urls = CopiedFiles(QGuiApplication::clipboard()->mimeData());
    if (urls.isEmpty()) return;
    // Posted, as a drop is: during a batch it waits in the same queue, behind the same batch.
    QCoreApplication::postEvent(this, new TDropFilesEvent(std::make_unique<TUrlDropHandle>(std::move(urls))));
}

bool TMainForm::event(QEvent* event) {
    if (event->type() != TDropFilesEvent::EventType()) return QWidget::event(event);
    AcceptDrop(static_cast<TDropFilesEvent*>(event)->TakeDrop());
    return true;
}

void TMainForm::AcceptDrop(std::unique_ptr<TDropHandle> drop) {
    if (!drop) return;
    if (endRequested_) {
        drop->Finish();
        return;
    }
    queued_.push_back(std::move(drop));
    // A drop that arrives while a batch pumps messages waits for it instead of nesting: the
    // batch under way keeps its controls and its cancel flag to itself.
    if (!batchRunning_) RunQueuedBatches();
}

void TMainForm::RunQueuedBatches() {
    struct TRunning {
        bool& flag;
        explicit TRunning(bool& f) : flag(f) { flag = true; }
        ~TRunning() { flag = false; }
    } running(batchRunning_);

    while (!queued_.empty() && !endRequested_) {
        std::unique_ptr<TDropHandle> drop = std::move(queued_.front());
        queued_.pop_front();
        try {
            DropFiles(*drop);
        } catch (const Exception& e) {
            // A check answered Yes ends this batch only; the drops behind it still run.
            ApplyDisplay();
            if (!endingNow_) ShowException(dialogs_, e);
        }
        ApplyDisplay();
    }
    DiscardQueuedDrops();
    if (endRequested_) {
        batchRunning_ = false;
        close();
        QCoreApplication::quit();
    }
}

void TMainForm::DiscardQueuedDrops() {
    while (!queued_.empty()) {
        queued_.front()->Finish();
        queued_.pop_front();
    }
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (!batchRunning_) {
        QWidget::closeEvent(event);
        return;
    }
    // The batch runs to its end with the window on screen; the program ends after it.
    event->ignore();
    RequestEnd(false);
}

// ---- What the jobs see --------------------------------------------------------------------
// The setters only keep the values; ProcessMessages puts them on the controls at most once a
// frame, and every dialog and the end of each batch do so at once, so that what the controls
// say is current whenever somebody can look at it.

void TMainForm::SetReadMax(std::int32_t value) {
    display_.readMax = value;
    display_.dirty = true;
}

void TMainForm::SetReadPosition(std::int32_t value) {
    display_.readPosition = value;
    display_.dirty = true;
}

void TMainForm::SetWriteMax(std::int32_t value) {
    display_.writeMax = value;
    display_.dirty = true;
}

void TMainForm::SetWritePosition(std::int32_t value) {
    display_.writePosition = value;
    display_.dirty = true;
}

void TMainForm::SetFileLabel(const std::string& path) {
    display_.fileLabel = path;
    display_.dirty = true;
}

bool TMainForm::DeleteChecked() { return CheckDelete->isChecked(); }

void TMainForm::ProcessMessages() {
    ++passesSinceApplied_;
    if (display_.dirty && DisplayDue()) ApplyDisplay();
    // One pass of Qt's event processing costs 2-3 us even when nothing is pending, as much as
    // the chunk's own work. Passes closer together than a quarter of a frame (4 ms) give nothing a
    // person could notice, so a pass is skipped until one is due; what arrived meanwhile, a
    // click on Cancel included, is handled at the next one.
    if (sincePumped_.isValid() && sincePumped_.nsecsElapsed() < kPumpIntervalNs) return;
    sincePumped_.start();
    QCoreApplication::processEvents();
}

bool TMainForm::DisplayDue() const {
    if (!sinceApplied_.isValid()) return true;
    const qint64 elapsed = sinceApplied_.elapsed();
    return elapsed >= kDisplayIntervalMs && (passesSinceApplied_ >= kPassesPerDisplay || elapsed >= kDisplayStaleMs);
}

void TMainForm::ApplyDisplay() {
    if (!display_.dirty) return;
    display_.dirty = false;
    sinceApplied_.start();
    passesSinceApplied_ = 0;
    // The range first: a position beyond the old maximum would otherwise be clamped.
    ReadProgress->setRange(0, display_.readMax);
    ReadProgress->setValue(display_.readPosition);
    WriteProgress->setRange(0, display_.writeMax);
    WriteProgress->setValue(display_.writePosition);
    const QString label =
        QFile::decodeName(QByteArray(display_.fileLabel.data(), static_cast<qsizetype>(display_.fileLabel.size())));
    if (LabelFileName->text() != label) {
        LabelFileName->setText(label);
        LabelFileName->adjustSize();
    }
    // The launcher follows the read bar at the bar's own pace, never per chunk. After a cancel
    // the items left pass by unread: it stays where the cancel found it.
    if (!Canceled) desktop_->ReadShown(display_.readPosition, display_.readMax);
}

void TMainForm::ShowWarning(const std::string& text) {
    desktop_->FileFailed();
    ApplyDisplay();
    if (endingNow_) return;
    boxReserve_.Release();
    try {
        dialogs_.Warning(this, kWarningCaption, QString::fromStdString(text));
    } catch (const std::bad_alloc&) {
        // A box that cannot even be built for want of memory says its text on stderr instead;
        // the batch goes on.
        std::fprintf(stderr, "警告: %s\n", text.c_str());
    }
    boxReserve_.Take();
}

TQuestionAnswer TMainForm::Ask(const std::string& caption, const std::string& text) {
    ApplyDisplay();
    // The answer a box closed by the ending gives.
    if (endingNow_) return TQuestionAnswer::Cancel;
    return dialogs_.Ask(caption, text);
}

void TMainForm::ShowAndRaise() {
    ApplyDisplay();
    // A minimised window comes back too: the batch is what the user is waiting for.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TMainForm::BatchStarts() {
    // The batch starts afresh: its first progress shows, and its first pass runs, at once.
    sinceApplied_.invalidate();
    sincePumped_.invalidate();
    desktop_->Starts();
}

void TMainForm::BatchEnds() {
    // The user is told of the end only when not looking at the window: behind another window,
    // minimised, or with the program in the background.
    const bool watched = isActiveWindow() && !isMinimized();
    try {
        desktop_->Ends(Canceled, watched);
    } catch (...) {
        // Memory too short even for a message on the bus: the desktop goes without this one.
    }
}

void TMainForm::ItemStarts(std::uint32_t index, std::uint32_t count) { desktop_->ItemStarts(index, count); }

void TMainForm::SourceStarts(const std::string& path, std::uint64_t size) { desktop_->SourceStarts(path, size); }

void TMainForm::OutputPublished(const std::string& path) { desktop_->FileCompressed(path); }

void TMainForm::SourceRemoved(const std::string& path) { desktop_->FileCompressed(path); }

void TMainForm::SetCancelVisible(bool visible) {
    // Hidden only once the display shows where the batch ended.
    if (!visible) ApplyDisplay();
    CancelButton->setVisible(visible);
}
