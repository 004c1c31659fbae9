#pragma once
// AccountStore: the session's accounts, as far as panes ask - whether the primary account of the
// maker's service is signed in. The account pane keeps the signed-in account's name in its own
// preference domain ("com.kelvane.pravell.KelvaneIDSettings", key "AccountName"); an account is
// signed in while that name is a non-empty text. The pane's process writes it, so every question
// reads the domain's files again when they changed.
//
// Installed as the pane model's AccountServices while it lives. Main thread.
#include "tessary/services/AccountServices.h"

#include <QString>

namespace tessary {

class AccountStore final : public AccountServices {
public:
    static inline const QString accountDomain = QStringLiteral("com.kelvane.pravell.KelvaneIDSettings");
    static inline const QString accountNameKey = QStringLiteral("AccountName");

    AccountStore();
    ~AccountStore() override;
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    bool hasPrimaryAccount() const override;
};

} // namespace tessary
