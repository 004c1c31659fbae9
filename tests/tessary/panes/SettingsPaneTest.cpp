// The settings pane object: each pane-object operation becomes the settings object's optional
// message only when the object answers it; the selection handshakes stay in the application.
#include "tessary/panes/SettingsPane.h"

#include "lodrin/core/log/Log.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace tessary;
using lodrin::extensions::KEDescCodable;
using lodrin::extensions::SettingsMessage;
using lodrin::extensions::SettingsNavigationPath;

namespace {

// Records each delivered message as one short string in arrival order, so a test can compare a
// whole run with a single list. The document entry keeps only the file name: "/tmp/a.cfg" is
// recorded as "document:a.cfg".
class FakeSettingsObject : public lodrin::extensions::SettingsPrivateProtocol {
public:
    QSet<SettingsMessage> answered;
    mutable int questions = 0;
    QStringList received;

    bool respondsTo(SettingsMessage message) const override
    {
        // The counter is mutable because the question itself is const. It lets a test tell a fresh
        // question from a remembered answer.
        ++questions;
        return answered.contains(message);
    }
    void revealElementForKey(const QString& key) override { received << "reveal:" + key; }
    void handleOpenParameterWithKeDesc(const KEDescCodable&) override { received << "parameter"; }
    void openDocumentWithUrl(const QUrl& url) override { received << "document:" + url.fileName(); }
    void setNavigationWithPath(const SettingsNavigationPath& path) override
    {
        received << "navigation:" + path.components().join('/');
    }
    void popNavigationStack() override { received << "pop"; }
    void undoLast() override { received << "undo"; }
    void didUnselect() override { received << "didUnselect"; }
    QString description() const override { return "SettingsObject(fake)"; }
};

// Includes didUnselect on purpose: with the object willing to answer it, its absence from the
// received list can only come from the pane holding it back.
const QSet<SettingsMessage> everyMessage { SettingsMessage::revealElementForKey,
    SettingsMessage::handleOpenParameterWithKeDesc, SettingsMessage::openDocumentWithUrl,
    SettingsMessage::setNavigationWithPath, SettingsMessage::popNavigationStack, SettingsMessage::undoLast,
    SettingsMessage::didUnselect };

// Calls every pane-object operation once.
void callEverything(SettingsPane& pane)
{
    // The result of make is dereferenced unchecked below, so this descriptor has to be one that
    // make accepts.
    const KEDescCodable::RawDescriptor raw { 0x54455854, QByteArray("p") };
    // The expected lists in the first test follow this call order, so reordering these calls means
    // reordering those lists too.
    pane.willResignActive();
    pane.willUnselect();
    pane.didUnselect();
    pane.popNavigationStack();
    pane.revealElement("key");
    pane.handleOpenParameter(*KEDescCodable::make(&raw));
    pane.openDocument(QUrl::fromLocalFile("/tmp/a.cfg"));
    pane.setNavigation(SettingsNavigationPath({ "root", "x" }));
    pane.undoLast();
}

} // namespace

TEST(SettingsPane, MessagesGoOnlyWhereTheObjectAnswers)
{
    // The answered set has no order, while received is compared in order: the "answers some" case
    // names undo first but expects the document first, as it is called first.
    struct Case {
        const char* name;
        QSet<SettingsMessage> answered;
        QStringList received;
    };
    const std::vector<Case> cases = {
        { "answers everything", everyMessage,
            { "pop", "reveal:key", "parameter", "document:a.cfg", "navigation:root/x", "undo" } },
        { "answers nothing", {}, {} },
        { "answers some", { SettingsMessage::undoLast, SettingsMessage::openDocumentWithUrl },
            { "document:a.cfg", "undo" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto object = std::make_shared<FakeSettingsObject>();
        object->answered = c.answered;
        SettingsPane pane(object);
        EXPECT_EQ(pane.settingsObject, object);
        // Starts after the pane is built, so the entries checked below come from the operations
        // and not from construction.
        lodrin::log::LogCapture capture;
        callEverything(pane);
        // didUnselect never reaches the extension, even when answered.
        EXPECT_EQ(object->received, c.received);
        // Asked at every call, nothing cached.
        const int questions = object->questions;
        // Comes after the comparison of received, because in the cases that answer undo this call
        // adds another "undo".
        pane.undoLast();
        EXPECT_EQ(object->questions, questions + 1);
        // The trace entries of pop and undo and the path entry are written also when not answered.
        EXPECT_TRUE(capture.contains("popNavigationStack"));
        EXPECT_TRUE(capture.contains("undoLast"));
        // The logged path has a leading slash, unlike the fake's own record "navigation:root/x",
        // which joins the bare components.
        EXPECT_TRUE(capture.contains("SettingsNavigationPath(/root/x)"));
    }
}

TEST(SettingsPane, HandshakesStayInTheApplication)
{
    auto object = std::make_shared<FakeSettingsObject>();
    object->answered = everyMessage;
    SettingsPane pane(object);

    // Counting the replies, rather than only keeping the last value, also catches a callback that
    // is called twice.
    int replies = 0;
    bool answer = false;
    pane.shouldUnselect([&](bool ok) {
        ++replies;
        answer = ok;
    });
    EXPECT_EQ(replies, 1); // before returning
    EXPECT_TRUE(answer);

    // One flag serves both callbacks, as neither may run here. With every message answered, the
    // empty received list shows that none of the three handshakes is passed on to the object.
    bool called = false;
    pane.willSelect([&](bool) { called = true; });
    pane.reloadMainView([&](std::optional<QString>) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_TRUE(object->received.isEmpty());
}
