#pragma once
// A pane center without discovery that records the open requests and initial-pane requests made of it
// (and makes none of them).
#include "tessary/center/PPCenter.h"

#include <QList>
#include <QString>

struct OpenedURL {
    QString url;
    std::optional<lodrin::extensions::KEDescCodable> passThruParams;
    tessary::PPCenter::openURLSource source;
};

class RecordingCenter : public tessary::PPCenter {
public:
    using PPCenter::openURL;
    RecordingCenter()
        : PPCenter(options())
    {
    }
    void openURL(const QString& url, const std::optional<KEDescCodable>& passThruParams, openURLSource source) override
    {
        opened.append({ url, passThruParams, source });
    }
    void makeInitialBundle() override { ++initialBundleCalls; }
    void showWindowIfReady(bool force) override { windowRequests.append(force); }

    QList<OpenedURL> opened;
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
