/*
 * Overrides entry points of the center so that their arguments land in public lists, or raise a
 * counter, instead of acting. A test makes its requests and then reads the lists, which keep them
 * in call order. Replies are stored beside the requests and not called here, so answering them is
 * left to the test.
 */
#pragma once
// A pane center without discovery that records the open requests, trusted open events and initial-pane
// requests made of it (and makes none of them).
#include "tessary/center/PPCenter.h"

#include <QList>
#include <QString>

struct OpenedURL {
    QString url;
    std::optional<lodrin::extensions::KEDescCodable> passThruParams;
    tessary::PPCenter::openURLSource source;
    std::function<void(const std::optional<QString>&)> reply;
};

struct TrustedEvent {
    QString pane;
    tessary::OpenBundleArgumentsRef arguments;
    tessary::PPCenter::TrustedKEReply reply;
    tessary::PPCenter::openURLSource source;
};

class RecordingCenter : public tessary::PPCenter {
public:
    using PPCenter::handleTrustedKE;
    using PPCenter::openURL;
    // options() is static because it runs before the base class is constructed.
    RecordingCenter()
        : PPCenter(options())
    {
    }
    void openURL(const QString& url, const std::optional<KEDescCodable>& passThruParams, openURLSource source,
        const TrustedKEReply& reply = {}) override
    {
        opened.append({ url, passThruParams, source, reply });
    }
    bool handleTrustedKE(const QString& open, const tessary::OpenBundleArgumentsRef& arguments,
        const TrustedKEReply& reply, openURLSource source) override
    {
        trusted.append({ open, arguments, reply, source });
        // The answer is false although the event was recorded.
        return false;
    }
    void makeInitialBundle() override { ++initialBundleCalls; }
    void showWindowIfReady(bool force) override { windowRequests.append(force); }

    QList<OpenedURL> opened;
    QList<TrustedEvent> trusted;
    int initialBundleCalls = 0;
    QList<bool> windowRequests;

private:
    static Options options()
    {
        Options o;
        o.startDiscovery = false;
        return o;
    }
};
