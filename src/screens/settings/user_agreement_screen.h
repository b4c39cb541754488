#pragma once

#include <QString>

#include "ui/lasy_rendering_state.h"

class QLabel;
class QPushButton;

// The first page of the first run: the user agreement in the device's language (Chinese or English),
// a link to the privacy policy, and one way on, accepting. It stores nothing itself and cannot be left
// by back.
class UserAgreementScreen : public LasyRenderingState {
    Q_OBJECT
public:
    UserAgreementScreen();
    // Accepting is the only way on.
    bool canPop() const override { return false; }

    // Whether the device language asks for the Chinese agreement.
    static bool wantsChinese(const QString& deviceLanguageCode);
    const QString& agreementText() const { return text_; }

protected:
    void setupUi() override;
    void initState() override;
    void render() override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> loadAgreement();

    QString text_;
    QLabel* heading_ = nullptr;
    QLabel* body_ = nullptr;
    QPushButton* accept_ = nullptr;
    QPushButton* privacy_ = nullptr;
};
