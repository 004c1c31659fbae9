// Sets <count> keys "<prefix><n>" = n in a domain, one write each, and exits 0 when all succeeded.
// Usage: lodrin_prefs_writer <domain> <prefix> <count>
#include "lodrin/core/prefs/Preferences.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s domain prefix count\n", argv[0]);
        return 2;
    }
    lodrin::prefs::Domain domain(QString::fromLocal8Bit(argv[1]));
    const QString prefix = QString::fromLocal8Bit(argv[2]);
    const int count = std::atoi(argv[3]);
    bool ok = true;
    for (int n = 0; n < count; ++n) {
        ok = domain.setValue(prefix + QString::number(n), n) && ok;
    }
    return ok ? 0 : 1;
}
