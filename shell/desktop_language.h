// The language the program speaks: its texts' Japanese, or the desktop's language through Qt's
// translations, the program's own and Qt's for its buttons.
#pragma once

#include "jobs/texts.h"

#include <QString>
#include <QStringList>
#include <QTranslator>

#include <functional>

// The locale settings the language is chosen by, as the environment gives them.
struct TLocaleSettings {
    QString all;       // LC_ALL
    QString messages;  // LC_MESSAGES
    QString lang;      // LANG
    QString language;  // LANGUAGE: a list of languages by preference, "de:fr"
};
TLocaleSettings LocaleSettingsOfEnvironment();

// The translations the settings call for, best first, each a locale name ("pt_BR", "de") to try
// in turn: empty when the texts are to stay as they are written (a Japanese messages locale, C,
// POSIX or none at all). Japanese in the list ends it: what comes after is never reached.
QStringList WantedLanguages(const TLocaleSettings& settings);

// The program's translation to load for `wanted`: the first language of the list it has one for
// (a name with its country, then the language alone), else English; "" for none, the Japanese.
// `has` says whether the program has a translation of that name.
QString ProgramLanguage(const QStringList& wanted, const std::function<bool(const QString&)>& has);

// Where the program's translations are: share/wemble/translations beside its bin folder.
QString ProgramTranslationsFolder();

// Installs on the application the program's translation and Qt's own (for the buttons' texts)
// for the environment's settings; both are removed when this goes.
class TDesktopLanguage {
public:
    TDesktopLanguage();
    ~TDesktopLanguage();
    TDesktopLanguage(const TDesktopLanguage&) = delete;
    TDesktopLanguage& operator=(const TDesktopLanguage&) = delete;

private:
    QTranslator program_;
    QTranslator qt_;
    bool programInstalled_ = false;
    bool qtInstalled_ = false;
};

// The texts' phrasebook over Qt's translations: the translation installed on the application,
// or the Japanese where there is none.
const texts::IPhrasebook& DesktopPhrasebook();

// A phrase of ours as the desktop's language says it.
QString Phrase(const char* source);
