#pragma once
// AccountServices: the accounts store of the session, as far as panes ask it (a pane that requires a
// signed-in account is opened only with one).
//
// The application shell implements it over the session's accounts store and installs it at start-up
// (Services.h).
//
// Main thread.
#include "NullService.h"

namespace tessary {

class AccountServices {
public:
    virtual ~AccountServices() = default;
    // Whether the primary account of the maker's cloud service is signed in.
    virtual bool hasPrimaryAccount() const = 0;
};

// Answers while no accounts store is installed: no account is signed in.
class NullAccountServices final : public AccountServices, private NullService {
public:
    NullAccountServices()
        : NullService("AccountServices")
    {
    }
    bool hasPrimaryAccount() const override
    {
        reportMissing();
        return false;
    }
};

} // namespace tessary
