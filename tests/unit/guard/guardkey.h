#pragma once
// The guard key this process would use with the shell's options (per user,
// version and path both counted), so a test reaches the same block.

#include "guardplatform.h"
#include "guardprotocol.h"

#include <QCoreApplication>

inline QString guardKeyOfThisProcess()
{
    guard::KeyInputs in{QCoreApplication::applicationName(),
                        QCoreApplication::organizationName(),
                        QCoreApplication::organizationDomain(),
                        QCoreApplication::applicationVersion(),
                        QCoreApplication::applicationFilePath(),
                        guard::currentUserName(),
                        true,
                        false,
                        false};
    return guard::deriveGuardKey(in);
}
