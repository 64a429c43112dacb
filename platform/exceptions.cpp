// The system's texts for files that cannot be opened or created.
#include "platform/exceptions.h"

std::string FileOpenErrorText(const std::string& name) { return "ファイル " + name + " は開けません"; }

std::string FileCreateErrorText(const std::string& name) { return "ファイル " + name + " を作成できません"; }
