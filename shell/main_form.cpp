// The program's one window: its controls, the component it holds, and drops turned into batches.
#include "shell/main_form.h"

#include "shell/accessible_bar.h"
#include "shell/blocked_window_watch.h"
#include "shell/component_factory.h"
#include "shell/drop_handle.h"
#include "shell/form_jobs.h"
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

TMainForm* MainForm = nullptr;

namespace {

const QString kWindowFontFamily = QStringLiteral("ＭＳ Ｐゴシック");
constexpr int kWindowFontPixelSize = 12;
const QString kUriListType = QStringLiteral("text/uri-list");
// GNOME Files, Nemo, Caja and others put copied files here: "copy" or "cut", then one URI a line.
const QString kCopiedFilesType = QStringLiteral("x-special/gnome-copied-files");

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

// The files on the clipboard as a drop of them would give them, each URI's bytes as the other
// program wrote them. A "cut" is taken as a copy: what happens to the sources is the check box's
// business, never the file manager's.
std::unique_ptr<TUrlDropHandle> CopiedFiles(const QMimeData* mime) {
    if (!mime) return nullptr;
    if (mime->hasFormat(kUriListType)) return TUrlDropHandle::OfUriList(mime->data(kUriListType));
    if (!mime->hasFormat(kCopiedFilesType)) return nullptr;
    const QByteArray list = mime->data(kCopiedFilesType);
    const qsizetype operationEnd = list.indexOf('\n');
    if (operationEnd < 0) return nullptr;
    return TUrlDropHandle::OfUriList(list.mid(operationEnd + 1));  // after the operation
}

// A plain top-level QWidget is heard as a filler; a screen reader expects a top-level window to be
// a frame, which is what AT-SPI makes of Qt's Window role.
QAccessibleInterface* AccessibleWindowOf(const QString& className, QObject* object) {
    if (className != QLatin1String(TMainForm::staticMetaObject.className())) return nullptr;
    auto* window = qobject_cast<TMainForm*>(object);
    return window ? new QAccessibleWidget(window, QAccessible::Window) : nullptr;
}

// Builds the controls from the layout and binds the five members to them, as the class library
// does before the constructor's body runs: the jobs' views are given the controls.
TFormJobs::TControls LaidOut(TMainForm& form) {
    // Qt keeps each factory once, however many windows install it.
    QAccessible::installFactory(AccessibleWindowOf);
    QAccessible::installFactory(AccessibleBarOf);
    InstallFontSubstitutes();
    Ui::TMainForm ui;
    ui.setupUi(&form);
    form.ReadProgress = ui.ReadProgress;
    form.WriteProgress = ui.WriteProgress;
    form.LabelFileName = ui.LabelFileName;
    form.CheckDelete = ui.CheckDelete;
    form.CancelButton = ui.CancelButton;
    return {form, *ui.ReadProgress, *ui.WriteProgress, *ui.LabelFileName, *ui.CheckDelete, *ui.CancelButton};
}

}  // namespace

TMainForm::TMainForm(QWidget* owner, TComponentFactory& factory, IDialogs& dialogs, const TViewTap& tap)
    : QWidget(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      jobs_(std::make_unique<TFormJobs>(LaidOut(*this), dialogs, tap)),
      Deflater(jobs_->Batch().Deflater),
      Canceled(jobs_->Batch().Canceled) {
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
    jobs_->Batch().CreateComponent(
        [&factory](REFCLSID clsid, IUnknown* outer, std::uint32_t context, REFIID iid, void** object) {
            return factory.CreateInstance(clsid, outer, context, iid, object);
        });
    FormCreate();
}

void TMainForm::FormCreate() {
    setAcceptDrops(true);
    // A click on the close box while a box waits ends the program after the batch, as one
    // during the batch does; a click on Cancel while a box waits cancels the batch, as one
    // during its pump does, so that a batch whose every file fails can be stopped.
    blockedWatch_ = std::make_unique<TBlockedWindowWatch>(
        *this, *CancelButton, [this] { RequestEnd(false); }, [this] { CancelButtonClick(); });
}

TMainForm::~TMainForm() {
    // The component goes before the controls, while the window it reports to is still whole;
    // the drops still waiting go with the jobs.
    Deflater.Reset();
    if (MainForm == this) MainForm = nullptr;
}

void TMainForm::CancelButtonClick() { jobs_->Batch().Cancel(); }

void TMainForm::EscapePressed() {
    // Only while Cancel is on show: outside a batch the flag must stay clear for the next file,
    // as a click on the hidden button could not set it.
    if (CancelButton->isHidden()) return;
    CancelButtonClick();
}

void TMainForm::RequestEnd(bool cancel) {
    const bool now = jobs_->Batch().RequestEnd(cancel);
    // Nobody is left to answer a box: the one waiting goes as its Escape would, and none comes
    // after it, so the batch can return and the program end.
    if (cancel) jobs_->CloseWaitingBoxes();
    if (now) QCoreApplication::quit();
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
    std::unique_ptr<TUrlDropHandle> drop = CopiedFiles(QGuiApplication::clipboard()->mimeData());
    if (!drop || drop->Count() == 0) return;
    // Posted, as a drop is: during a batch it waits in the same queue, behind the same batch.
    QCoreApplication::postEvent(this, new TDropFilesEvent(std::move(drop)));
}

bool TMainForm::event(QEvent* event) {
    if (event->type() != TDropFilesEvent::EventType()) return QWidget::event(event);
    // Run now, or queued behind the batch under way. An end asked for during the batches waits
    // for them: now that they are over, the window closes and the program ends.
    if (jobs_->Batch().AcceptDrop(static_cast<TDropFilesEvent*>(event)->TakeDrop())) {
        close();
        QCoreApplication::quit();
    }
    return true;
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (!jobs_->Batch().Running()) {
        QWidget::closeEvent(event);
        return;
    }
    // The batch runs to its end with the window on screen; the program ends after it.
    event->ignore();
    RequestEnd(false);
}
