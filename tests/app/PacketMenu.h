// The log page's context menu as the user meets it, made anew for every look so that it shows
// the log's state at that moment: whether HTTPS is decrypted, and Quorvel's authority once there
// is one.
#pragma once

#include "app/FrmQuorvel.h"

#include <QAction>
#include <QMenu>

#include <memory>

namespace quorvel::test {

inline std::unique_ptr<QMenu> packetMenu(TFormQuorvel &form)
{
    return std::unique_ptr<QMenu>(form.makePacketMenu());
}

inline QAction *menuAction(QMenu *menu, const char *name)
{
    for (QAction *a : menu->actions()) {
        if (a->objectName() == QLatin1String(name))
            return a;
    }
    return nullptr;
}

inline bool decryptsHttps(TFormQuorvel &form)
{
    const auto menu = packetMenu(form);
    const QAction *decrypt = menuAction(menu.get(), "actDecryptHttps");
    return decrypt && decrypt->isChecked();
}

// Checks or unchecks "解密 HTTPS" as a click on it would.
inline void setDecryptHttps(TFormQuorvel &form, bool on)
{
    const auto menu = packetMenu(form);
    if (QAction *decrypt = menuAction(menu.get(), "actDecryptHttps");
        decrypt && decrypt->isChecked() != on)
        decrypt->trigger();
}

inline bool showsAuthority(TFormQuorvel &form)
{
    const auto menu = packetMenu(form);
    return menuAction(menu.get(), "actAuthorityFingerprint") != nullptr;
}

} // namespace quorvel::test
