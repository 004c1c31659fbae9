#include "DockMenuFixture.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

namespace {

const QString kMarker = QStringLiteral("org.lodrin.test.dock-menu.marker");

QString unescaped(const QString& value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const QChar next = value[++i];
        if (next == u's') {
            out += u' ';
        } else if (next == u'n') {
            out += u'\n';
        } else if (next == u't') {
            out += u'\t';
        } else if (next == u'r') {
            out += u'\r';
        } else {
            out += next;
        }
    }
    return out;
}

} // namespace

DesktopEntry readDesktopEntry(const QString& path)
{
    DesktopEntry entry;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return entry;
    QString group;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            group = line.mid(1, line.size() - 2);
            EXPECT_FALSE(entry.contains(group)) << "group listed twice: " << group.toStdString();
            entry[group];
        } else if (line.contains(u'=') && !line.startsWith(u'#')) {
            const QString key = line.section(u'=', 0, 0).trimmed();
            EXPECT_FALSE(entry[group].contains(key)) << "key listed twice: " << key.toStdString();
            entry[group].insert(key, unescaped(line.section(u'=', 1)));
        }
    }
    return entry;
}

DockMenuTest::DockMenuTest()
    : m_installed(root.home() + "/installed/applications")
{
    auto& center = lodrin::notify::DistributedCenter::shared();
    const qint64 self = ::getpid();
    m_refreshObserver = center.addObserver(QString::fromLatin1(tessary::MenuCache::refreshNotification),
        [this, self](const auto& n) { m_refreshes += n.senderPid == self; });
    m_markerObserver = center.addObserver(kMarker, [this, self](const auto& n) { m_markers += n.senderPid == self; });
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
