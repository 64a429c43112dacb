// The desktop's language chosen from the locale settings, and Qt's translations put in place for it.
#include "shell/desktop_language.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QRegularExpression>

namespace {

// A locale name without its encoding and modifier: "de_DE.UTF-8@euro" is "de_DE".
QString Bare(const QString& locale) {
    const qsizetype end = locale.indexOf(QRegularExpression(QStringLiteral("[.@]")));
    return end < 0 ? locale : locale.left(end);
}

QString LanguageOf(const QString& locale) { return Bare(locale).section(QLatin1Char('_'), 0, 0); }

class TDesktopPhrasebook final : public texts::IPhrasebook {
public:
    std::string Phrase(const std::string& source) const override {
        const QString translated = QCoreApplication::translate(texts::kPhraseContext, source.c_str());
        // No words for it (the system's own texts): its bytes as they came, whatever they are.
        return translated == QString::fromStdString(source) ? source : translated.toStdString();
    }
};

}  // namespace

TLocaleSettings LocaleSettingsOfEnvironment() {
    return {qEnvironmentVariable("LC_ALL"), qEnvironmentVariable("LC_MESSAGES"), qEnvironmentVariable("LANG"),
            qEnvironmentVariable("LANGUAGE")};
}

QStringList WantedLanguages(const TLocaleSettings& settings) {
    // The messages locale as the C library takes it: the first of these that is set.
    QString messages = settings.all;
    if (messages.isEmpty()) messages = settings.messages;
    if (messages.isEmpty()) messages = settings.lang;
    const QString base = Bare(messages);
    // Under C and POSIX the C library itself says nothing but its own texts, and so do we.
    if (base.isEmpty() || base == QLatin1String("C") || base == QLatin1String("POSIX")) return {};
    QStringList wanted;
    for (const QString& language : settings.language.split(QLatin1Char(':'), Qt::SkipEmptyParts)) wanted << Bare(language);
    wanted << base;
    QStringList list;
    for (const QString& language : wanted) {
        if (language.isEmpty() || list.contains(language)) continue;
        list << language;
        if (LanguageOf(language) == QLatin1String("ja")) break;
    }
    return list;
}

QString ProgramLanguage(const QStringList& wanted, const std::function<bool(const QString&)>& has) {
    if (wanted.isEmpty()) return {};
    for (const QString& language : wanted) {
        // The texts are written in Japanese: nothing to translate them with.
        if (LanguageOf(language) == QLatin1String("ja")) return {};
        if (has(language)) return language;
        if (has(LanguageOf(language))) return LanguageOf(language);
    }
    return QStringLiteral("en");
}

QString ProgramTranslationsFolder() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/wemble/translations"));
}

TDesktopLanguage::TDesktopLanguage() {
    const QStringList wanted = WantedLanguages(LocaleSettingsOfEnvironment());
    const QString folder = ProgramTranslationsFolder();
    const QString program = ProgramLanguage(wanted, [&](const QString& language) {
        return QFile::exists(folder + QStringLiteral("/wemble_") + language + QStringLiteral(".qm"));
    });
    if (!program.isEmpty() && program_.load(QStringLiteral("wemble_") + program, folder))
        programInstalled_ = QCoreApplication::installTranslator(&program_);
    // The buttons in the first wanted language Qt has words for (Japanese too); Qt's own English else.
    const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const QString& language : wanted) {
        if (QFile::exists(qtFolder + QStringLiteral("/qtbase_") + language + QStringLiteral(".qm")) ||
            QFile::exists(qtFolder + QStringLiteral("/qtbase_") + LanguageOf(language) + QStringLiteral(".qm"))) {
            if (qt_.load(QStringLiteral("qtbase_") + language, qtFolder)) qtInstalled_ = QCoreApplication::installTranslator(&qt_);
            break;
        }
    }
}

TDesktopLanguage::~TDesktopLanguage() {
    if (qtInstalled_) QCoreApplication::removeTranslator(&qt_);
    if (programInstalled_) QCoreApplication::removeTranslator(&program_);
}

const texts::IPhrasebook& DesktopPhrasebook() {
    static const TDesktopPhrasebook phrasebook;
    return phrasebook;
}

QString Phrase(const char* source) { return QCoreApplication::translate(texts::kPhraseContext, source); }
