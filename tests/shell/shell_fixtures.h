// Stand-ins and helpers for the window tests: answered dialogs, a module with a fake component,
// files to drop, and drops sent the way the desktop sends them.
#pragma once

#include "jobs/batch_control.h"
#include "shell/component_factory.h"
#include "shell/dialogs.h"
#include "shell/drop_handle.h"
#include "shell/form_jobs.h"
#include "shell/main_form.h"
#include "support/fake_deflater.h"
#include "support/gzip_check.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QEventLoop>
#include <QMetaType>
#include <QMimeData>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

struct TDialogRecord {
    QString kind;  // "warning", "question" or "error"
    QString caption;
    QString text;
};

// Records every box and answers questions from a list (No once the list runs out).
class TRecordingDialogs final : public IDialogs {
public:
    std::vector<TDialogRecord> shown;
    std::deque<TQuestionAnswer> answers;
    // Runs while the box would be on screen.
    std::function<void(const TDialogRecord&)> onShow;
    // When set, a box waits in a loop of its own, as a real one waits for somebody, until
    // AnswerWaiting (somebody clicks) or CloseWaiting (the program closes it) ends it.
    bool waitForAnswer = false;
    int closedByProgram = 0;
    // How many times each warning's box fails to be built, as one does when memory is short.
    int warningFailures = 0;
    // How every warning is answered.
    TWarningAnswer warningAnswer = TWarningAnswer::Ok;

    std::size_t Waiting() const { return loops_.size(); }
    // Somebody answers the innermost box: OK, or the next answer of the list.
    void AnswerWaiting() {
        if (!loops_.empty()) loops_.back()->exit(0);
    }
    void CloseWaiting() override {
        for (QEventLoop* loop : loops_) {
            ++closedByProgram;
            loop->exit(1);
        }
    }

    TWarningAnswer Warning(QWidget*, const QString& caption, const QString& text) override {
        if (text != failingText_) {
            failingText_ = text;
            failures_ = 0;
        }
        if (failures_ < warningFailures) {
            ++failures_;
            throw std::bad_alloc();
        }
        Record("warning", caption, text);
        return warningAnswer;
    }
    TQuestionAnswer Ask(const std::string& caption, const std::string& text) override {
        if (Record("question", QString::fromStdString(caption), QString::fromStdString(text)))
            return TQuestionAnswer::Cancel;
        if (answers.empty()) return TQuestionAnswer::No;
        const TQuestionAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void Error(const QString& caption, const QString& text) override { Record("error", caption, text); }

    QStringList Kinds() const {
        QStringList kinds;
        for (const auto& record : shown) kinds << record.kind;
        return kinds;
    }

private:
    std::vector<QEventLoop*> loops_;
    QString failingText_;  // the warning whose box failed, and how often
    int failures_ = 0;

    // True when the program closed the box.
    bool Record(const char* kind, const QString& caption, const QString& text) {
        shown.push_back({QString::fromLatin1(kind), caption, text});
        if (onShow) onShow(shown.back());
        if (!waitForAnswer) return false;
        QEventLoop loop;
        loops_.push_back(&loop);
        const int how = loop.exec();
        loops_.pop_back();
        return how == 1;
    }
};

// Hands out a fresh fake component, or the failures it is told to give first.
class TFakeComponentFactory final : public TComponentFactory {
public:
    std::deque<HRESULT> results;
    std::vector<std::uint32_t> contexts;
    TFakeDeflater* created = nullptr;

    TFakeComponentFactory() : TComponentFactory(std::string()) {}

    HRESULT CreateInstance(REFCLSID clsid, IUnknown*, std::uint32_t context, REFIID iid, void** object) override {
        contexts.push_back(context);
        *object = nullptr;
        HRESULT hr = S_OK;
        if (!results.empty()) {
            hr = results.front();
            results.pop_front();
        }
        if (FAILED(hr)) return hr;
        if (!(clsid == CLSID_Deflater) || !(iid == IID_IDeflater)) return E_NOINTERFACE;
        TComInterface<IDeflater> deflater = TFakeDeflater::Create(&created);
        deflater->AddRef();
        *object = deflater.Get();
        return hr;
    }
};

// The labels the jobs give the window, heard on their way to its display, which still shows
// them: a test sees the order the batches ran in, or acts as each file starts.
class TLabelWatch : public IProgressView {
public:
    std::vector<std::string> labels;
    // Runs for each file's label, after the window has it.
    std::function<void(const std::string&)> onFile;

    // What the jobs call: this in front of the window's display, the window's other views.
    TWindowViews JobsView() { return TWindowViews{*this, window_->user, window_->events}; }

protected:
    TViewTap Tap() {
        return [this](const TWindowViews& window) {
            window_.emplace(window);
            return JobsView();
        };
    }

    void SetReadMax(std::int32_t value) override { window_->progress.SetReadMax(value); }
    void SetReadPosition(std::int32_t value) override { window_->progress.SetReadPosition(value); }
    void SetWriteMax(std::int32_t value) override { window_->progress.SetWriteMax(value); }
    void SetWritePosition(std::int32_t value) override { window_->progress.SetWritePosition(value); }
    void SetFileLabel(const std::string& path) override {
        labels.push_back(path);
        window_->progress.SetFileLabel(path);
        if (onFile && !path.empty()) onFile(path);
    }

private:
    std::optional<TWindowViews> window_;
};

// The window with its labels watched; the watch is built first, so the window can be given it.
class TWatchedForm final : public TLabelWatch, public TMainForm {
public:
    TWatchedForm(QWidget* owner, TComponentFactory& factory, IDialogs& dialogs)
        : TMainForm(owner, factory, dialogs, Tap()) {}
};

// Mixed bytes that compress somewhat, as real files do.
inline std::vector<std::uint8_t> SampleBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = (i / 64) % 3 == 0 ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>('a' + i % 23);
    return bytes;
}

inline std::vector<std::uint8_t> MakeFile(const std::string& path, std::size_t size, unsigned seed = 1) {
    std::vector<std::uint8_t> bytes = SampleBytes(size, seed);
    testing_gzip::WriteAll(path, bytes);
    return bytes;
}

// True when `gzPath` is one gzip member that inflates to exactly `source`, and gzip agrees.
inline bool HoldsExactly(const std::string& gzPath, const std::vector<std::uint8_t>& source) {
    const auto inflated = testing_gzip::Inflate(testing_gzip::ReadAll(gzPath), 31);
    return inflated && *inflated == source && testing_gzip::SystemGzipAccepts(gzPath);
}

inline QUrl FileUrl(const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)); }

// Sends a drop of `mime` as the desktop does; true when the window took it as a copy. The batch
// itself comes later, from the event loop.
inline bool SendDropOf(QWidget& target, QMimeData& mime) {
    // A drag enters before it drops; Qt delivers the drop to the widget the drag entered.
    QDragEnterEvent enter(QPoint(150, 50), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(150, 50), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(Qt::MoveAction);
    drop.ignore();
    QCoreApplication::sendEvent(&target, &drop);
    return drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
}

inline bool SendDrop(QWidget& target, const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    return SendDropOf(target, mime);
}

// Data of one format handed out byte for byte, as a drag source's or another program's clipboard
// comes over X: a plain QMimeData would read a text/uri-list it is given as URLs and write them
// out again, U+FFFD for each byte that is no UTF-8.
class TBytesMimeData final : public QMimeData {
public:
    TBytesMimeData(QString format, QByteArray bytes) : format_(std::move(format)), bytes_(std::move(bytes)) {}
    QStringList formats() const override { return {format_}; }
    bool hasFormat(const QString& format) const override { return format == format_; }

protected:
    QVariant retrieveData(const QString& format, QMetaType) const override {
        return format == format_ ? QVariant(bytes_) : QVariant();
    }

private:
    QString format_;
    QByteArray bytes_;
};

// The same with a text/uri-list written out byte for byte, comments and all.
inline bool SendUriList(QWidget& target, const QByteArray& list) {
    TBytesMimeData mime(QStringLiteral("text/uri-list"), list);
    return SendDropOf(target, mime);
}

// Delivers the drops posted to the window, each running its batch.
inline void RunPostedDrops(QWidget& target) {
    QCoreApplication::sendPostedEvents(&target, TDropFilesEvent::EventType());
}

inline bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The process's working folder moved to `folder` for a test, and back when it goes: a relative
// name would resolve there, so a file of that name shows whether it ever did.
class TWorkingFolder {
public:
    explicit TWorkingFolder(const std::string& folder) : before_(::getcwd(nullptr, 0)) {
        if (::chdir(folder.c_str()) != 0) std::perror("chdir");
    }
    ~TWorkingFolder() {
        if (before_ && ::chdir(before_) != 0) std::perror("chdir");
        std::free(before_);
    }
    TWorkingFolder(const TWorkingFolder&) = delete;
    TWorkingFolder& operator=(const TWorkingFolder&) = delete;

private:
    char* before_;
};
