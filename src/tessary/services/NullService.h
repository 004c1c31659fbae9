#pragma once
// The common part of the null objects that answer for a service interface until a subsystem
// installs its implementation (Services.h): the first call logs that the service is missing.
namespace tessary {

class NullService {
protected:
    // `interfaceName`: the interface the object stands in for, e.g. "SidebarServices".
    explicit NullService(const char* interfaceName)
        : m_interfaceName(interfaceName)
    {
    }
    ~NullService() = default;

    // Logs, on the first call only, that the interface has no implementation installed.
    void reportMissing() const;

private:
    const char* m_interfaceName;
    mutable bool m_reported = false;
};

} // namespace tessary
