#include "KelvaneAccountAlertManager.h"

#include "tessary/center/PPCenter.h"
#include "tessary/panes/Localization.h"
#include "tessary/panes/shared/PaneIdentifiers.h"
#include "tessary/sidebar/views/IconView.h"

#include "lodrin/core/dispatch/Dispatch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tessary {

namespace {

constexpr int sheetWidth = 260;
constexpr int sheetMinimumHeight = 210;

} // namespace

KelvaneAccountAlertManager& KelvaneAccountAlertManager::shared()
{
    static auto* instance = new KelvaneAccountAlertManager;
    return *instance;
}

void KelvaneAccountAlertManager::show(const SettingsBundleRef& forBundle)
{
    if (m_requestingBundle.get() != forBundle) m_requestingBundle = forBundle;
    if (!m_isPresented.get()) m_isPresented = true;
}

void KelvaneAccountAlertManager::dismiss()
{
    if (m_isPresented.get()) m_isPresented = false;
    if (m_requestingBundle.get()) m_requestingBundle = nullptr;
}

KelvaneIDSignupAlert::KelvaneIDSignupAlert(const SettingsBundleRef& requestingBundle, QWidget* parent)
    : QDialog(parent)
    , m_icon(new IconView(IconStyle::alert, this))
    , m_title(new QLabel(this))
    , m_explanation(new QLabel(this))
{
    setObjectName(QStringLiteral("KelvaneIDSignupAlert"));
    setFixedWidth(sheetWidth);
    setMinimumHeight(sheetMinimumHeight);
    setAutoFillBackground(true);
    QPalette shade = palette();
    QColor gray = shade.color(QPalette::Window);
    gray = QColor::fromRgbF(
        gray.redF() * 0.8 + 0.5 * 0.2, gray.greenF() * 0.8 + 0.5 * 0.2, gray.blueF() * 0.8 + 0.5 * 0.2);
    shade.setColor(QPalette::Window, gray);
    setPalette(shade);

    // The texts take the whole width and wrap in it; only the icon is centred.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);

    layout->addSpacing(4);
    layout->addWidget(m_icon, 0, Qt::AlignHCenter);

    m_title->setObjectName(QStringLiteral("title"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setAlignment(Qt::AlignHCenter);
    QFont titleFont = m_title->font();
    titleFont.setPointSize(13);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    layout->addSpacing(20);
    layout->addWidget(m_title);

    m_explanation->setObjectName(QStringLiteral("explanation"));
    m_explanation->setTextFormat(Qt::PlainText);
    m_explanation->setWordWrap(true);
    m_explanation->setAlignment(Qt::AlignHCenter);
    QFont smallFont = m_explanation->font();
    smallFont.setPointSize(11);
    m_explanation->setFont(smallFont);
    layout->addSpacing(10);
    layout->addWidget(m_explanation);

    // Cancel, then Sign In, in this order whatever the desktop's usual order of dialog buttons.
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(localizedString(QStringLiteral("CANCEL")), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    auto* signIn = new QPushButton(localizedString(QStringLiteral("KELVANEID_SIGN_IN_ACTION")), this);
    signIn->setObjectName(QStringLiteral("signIn"));
    signIn->setDefault(true);
    for (QPushButton* button : { cancel, signIn }) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        buttons->addWidget(button);
    }
    layout->addSpacing(16);
    layout->addLayout(buttons);
    layout->addStretch(1);

    // Escape rejects (the dialog's own key), Return presses the default button.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(signIn, &QPushButton::clicked, this, [this] {
        accept();
        // Opened in a later turn, once the sheet is gone; the answer is not needed. The account pane as
        // the sidebar offers it (its row's pane), as a link to it opens it, so that its row is chosen.
        lodrin::dispatch::mainAsync([] {
            PPCenter& center = PPCenter::shared();
            const SettingsBundleRef offered = center.availablePane(center.ppBundleMap().value(accountPaneIdentifier));
            center.select(offered ? offered->identifier : QString(accountPaneIdentifier), nullptr);
        });
    });

    setRequestingBundle(requestingBundle);
}

void KelvaneIDSignupAlert::setRequestingBundle(const SettingsBundleRef& requestingBundle)
{
    if (!requestingBundle) return;
    const QString name = requestingBundle->iconLabel().get();
    m_icon->setIconDescriptor(requestingBundle->isIcon().get());
    m_icon->setAccessibleName(name);
    const std::optional<QString> ownTitle = requestingBundle->signInTitle();
    m_title->setText(ownTitle ? *ownTitle : localizedString(QStringLiteral("KELVANEID_SIGN_IN_TITLE "), { name }));
    const std::optional<QString> explanation = requestingBundle->signInSubtitle();
    m_explanation->setText(explanation.value_or(QString()));
    m_explanation->setVisible(explanation.has_value());
    setAccessibleName(m_title->text());
    setWindowTitle(m_title->text());
    // As tall as the wrapped texts need at the sheet's width (a window does not ask its layout).
    layout()->activate();
    const int needed = std::max(sheetMinimumHeight, layout()->totalHeightForWidth(sheetWidth));
    setMinimumHeight(needed);
    if (height() < needed) resize(sheetWidth, needed);
}

QString KelvaneIDSignupAlert::titleText() const
{
    return m_title->text();
}

QString KelvaneIDSignupAlert::explanationText() const
{
    return m_explanation->isVisibleTo(this) ? m_explanation->text() : QString();
}

} // namespace tessary
