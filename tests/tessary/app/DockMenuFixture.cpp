#include "DockMenuFixture.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

namespace {

const QString kMarker = QStringLiteral("org.lodrin.test.dock-menu.marker");

} // namespace

DockMenuTest::DockMenuTest()
    : m_installed(root.home() + "/installed/applications")
{
    auto& center = lodrin::notify::DistributedCenter::shared();
    const qint64 self = ::getpid();
    m_refreshObserver = center.addObserver(QString::fromLatin1(tessary::MenuCache::refreshNotification),
        [this, self](const auto& n) { m_refreshes += n.senderPid == self; });
    m_markerObserver = center.addObserver(kMarker, [this, self](const auto& n) { m_markers += n.senderPid == self; });
    // Refreshes that an earlier test posted and that are still on their way count for none.
    settledRefreshes();
    m_refreshes = 0;
}

tessary::MenuCache& DockMenuTest::makeMenuCache(const QString& folder)
{
    tessary::MenuCache::Options options;
    options.folder = folder.isEmpty() ? cacheHome() : folder;
    options.installedDesktopFolders = QStringList { m_installed };
    menuCache = std::make_unique<tessary::MenuCache>(options);
    return *menuCache;
}

QString DockMenuTest::installEntry(const QString& text)
{
    QDir().mkpath(m_installed);
    const QString path = m_installed + "/com.kelvane.pravell.desktop";
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
    return path;
}

bool DockMenuTest::waitForRefreshes(int count)
{
    return QTest::qWaitFor([&] { return m_refreshes >= count; }, 10000);
}

int DockMenuTest::settledRefreshes()
{
    // One sender's signals arrive in the order sent: once the marker is here, so is every earlier post.
    const int markers = m_markers;
    lodrin::notify::DistributedCenter::shared().post(kMarker);
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_markers > markers; }, 10000));
    return m_refreshes;
}
