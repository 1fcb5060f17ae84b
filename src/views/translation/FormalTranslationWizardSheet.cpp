/*
 * Builds the content of the wizard's dialog afresh from the model's state whenever the model
 * reports a change. The constructor wires the model's two signals, and `rebuild` throws the old
 * content away, then hands an empty column to the builder of the current step. The builders read
 * the model once to lay out labels and buttons, and the buttons call straight back into the model.
 * No builder changes the step itself, so each move forward or back comes round again through
 * `changed`. The widget helpers at the top keep fonts, wrapping and button roles alike across the
 * steps.
 */
#include "FormalTranslationWizardSheet.h"

#include "TranslationLanguageMenu.h"

#include "viewmodel/FormalTranslationWizardModel.h"
#include "views/toolkit/AppearanceColors.h"
#include "views/toolkit/PhosphorIconLabel.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace voxlane {

namespace {

// Scales the label's own default font rather than setting a fixed size, so the heading follows the
// system font: 10 points become 15.
QLabel *title(const QString &text)
{
    auto *label = new QLabel(text);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

QLabel *callout(const QString &text, bool secondary)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    // The texts can contain a session's title. Plain text shows any markup in it literally, where
    // a label's default mode would try to interpret it as rich text.
    label->setTextFormat(Qt::PlainText);
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A tone takes precedence over `secondary`: when both are given only the tone's colour is applied,
// and with neither the label keeps its normal colour.
PhosphorIconLabel *iconLabel(const QString &text, PhosphorIcon icon, bool secondary = false,
                             std::optional<appearance::Tone> tone = std::nullopt)
{
    auto *label = new PhosphorIconLabel(text, icon, PhosphorIconWeight::regular, 16);
    label->titleLabel()->setWordWrap(true);
    if (tone)
        appearance::setToneColor(label, *tone);
    else if (secondary)
        appearance::setSecondaryColor(label);
    return label;
}

QProgressBar *spinner(int height)
{
    auto *bar = new QProgressBar;
    bar->setRange(0, 0); // busy
    bar->setTextVisible(false);
    bar->setFixedHeight(height);
    return bar;
}

// A title (secondary), a flexible space and a monospaced value.
QWidget *valueRow(const QString &name, const QString &value, bool emphasised)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *title = callout(name, true);
    // `callout` turns wrapping on, which is undone here so that the name stays on one line beside
    // its value.
    title->setWordWrap(false);
    layout->addWidget(title);
    layout->addStretch();
    auto *text = new QLabel(value);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setWeight(emphasised ? QFont::DemiBold : QFont::Normal);
    text->setFont(font);
    // The value label is announced under the row's name, since the figure by itself would not tell
    // a screen reader user what it measures.
    text->setAccessibleName(name);
    layout->addWidget(text);
    return row;
}

QPushButton *button(const QString &text, bool prominent = false)
{
    auto *pushButton = new QPushButton(text);
    // Push buttons inside a QDialog are auto-default unless told otherwise, so Enter could press
    // whichever one has the focus, such as cancel. With this off, Enter belongs to the one button
    // made default by `prominent`; give that to at most one button per step.
    pushButton->setAutoDefault(false);
    if (prominent)
        pushButton->setDefault(true);
    return pushButton;
}

} // namespace

// The wizard model is held by reference and not owned, so it must outlive the sheet. The last call
// fills the sheet from the model's present state but does not open it; opening happens in the
// handler of `presentedChanged`.
FormalTranslationWizardSheet::FormalTranslationWizardSheet(FormalTranslationWizardModel &wizard, QWidget *parent)
    : QDialog(parent), m_wizard(wizard)
{
    setWindowTitle(QStringLiteral("翻訳版の作成"));
    setWindowModality(Qt::WindowModal);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // 500 by 500, taller where its wrapped texts need more at that width.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    // Every change replaces all the widgets instead of updating them in place. Anything that must
    // survive a change, such as the chosen language or the confirmation tick, therefore has to
    // live in the model.
    connect(&m_wizard, &FormalTranslationWizardModel::changed, this, &FormalTranslationWizardSheet::rebuild);
    connect(&m_wizard, &FormalTranslationWizardModel::presentedChanged, this, [this](bool presented) {
        if (presented) {
            // The content is renewed before `open`, so the sheet appears with the current step and
            // at its final size. `open` returns at once and does not block the caller.
            rebuild();
            open();
        } else {
            hide();
        }
    });
    rebuild();
}

void FormalTranslationWizardSheet::reject()
{
    // Escape or the window's close button: the wizard closes as if cancelled, and resets.
    QDialog::reject();
    // Called after the base class has already hidden the dialog. Should the model answer with
    // `presentedChanged(false)`, the `hide` in that handler finds nothing left to do.
    m_wizard.dismiss();
}

// Replaces the content widget and fills it for the current step. While the wizard is not presented
// the new content stays empty, which also keeps the builders from asking for a pending session
// when there is none.
void FormalTranslationWizardSheet::rebuild()
{
    if (m_content) {
        // Out of the layout at once, so that the sheet takes the size of the new step alone.
        layout()->removeWidget(m_content);
        // `deleteLater` leaves the old widget alive until control returns to the event loop, so it
        // is hidden now to keep it from showing behind the new one.
        m_content->hide();
        // Deletion is deferred because a rebuild can be set off by a click or menu choice inside
        // this very content; deleting it here would destroy the sender while it is still emitting
        // its signal.
        m_content->deleteLater();
    }
    m_content = new QWidget(this);
    m_content->setFixedWidth(500);
    m_content->setMinimumHeight(500);
    layout()->addWidget(m_content);
    // From here on `layout` is the content's own column and hides the dialog's `layout()` used
    // just above.
    auto *layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(18);
    if (!m_wizard.isPresented())
        return;
    switch (m_wizard.step()) {
    case FormalTranslationWizardStep::introduction:
        buildIntroduction(*layout);
        break;
    case FormalTranslationWizardStep::calculating:
        buildCalculating(*layout);
        break;
    case FormalTranslationWizardStep::review:
        buildReview(*layout);
        break;
    }
}

// Needs a pending session, because its title is read through the returned pointer-like value
// without a test. `rebuild` comes here only while the wizard is presented.
void FormalTranslationWizardSheet::buildIntroduction(QVBoxLayout &layout)
{
    const QString sessionTitle = m_wizard.sessionPendingTranslation()->title;
    layout.addWidget(title(QStringLiteral("翻訳版の作成")));
    layout.addWidget(callout(QStringLiteral("「") + sessionTitle
                                 + QStringLiteral("」の現在の原文から、元のセッションの下に編集可能な翻訳版を作成します。"
                                                  "既に同じ言語の翻訳版がある場合は、原文の差分だけを更新します。"),
                             true));
    layout.addWidget(iconLabel(QStringLiteral("翻訳では、新たに翻訳する対象時間の50％（0.5倍）を音声認識の残時間から使用します。"),
                               PhosphorIcon::clock));
    layout.addWidget(iconLabel(QStringLiteral("「次へ」では選択言語の翻訳対象時間と消費予定時間だけを計算します。"
                                              "まだ翻訳は開始せず、音声認識の残時間も消費しません。"),
                               PhosphorIcon::chatText, true));

    // Until the languages have loaded a small busy bar stands in place of the menu button, so no
    // choice can be made from an incomplete list. The rebuild after loading swaps in the button.
    if (m_wizard.showsLanguageLoading()) {
        auto *row = new QHBoxLayout;
        auto *bar = spinner(8);
        bar->setFixedWidth(40);
        row->addWidget(bar);
        row->addWidget(new QLabel(QStringLiteral("翻訳先を読み込んでいます…")));
        row->addStretch();
        layout.addLayout(row);
    } else {
        auto *column = new QVBoxLayout;
        column->setSpacing(5);
        auto *caption = callout(QStringLiteral("翻訳先"), true);
        QFont small = caption->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        caption->setFont(small);
        column->addWidget(caption);
        auto *menuButton = new QPushButton(m_wizard.languageDisplayName()); // the style draws the pop-up indicator
        menuButton->setObjectName(QStringLiteral("translationLanguageButton"));
        menuButton->setAccessibleName(QStringLiteral("翻訳先"));
        menuButton->setStyleSheet(QStringLiteral("text-align: left; padding: 4px 8px;"));
        // `setMenu` does not take ownership, so the menu is made a child of the button and goes
        // away with it at the next rebuild.
        auto *menu = new TranslationLanguageMenu(menuButton);
        menu->setLanguages(m_wizard.translationLanguages(), m_wizard.languageCode());
        // Only the code is passed on. The button's own text is not touched here; it is read from
        // the model's display name when the content is next built.
        menu->setSelectAction([this](const QString &code, const QString &) { m_wizard.selectLanguage(code); });
        menuButton->setMenu(menu);
        column->addWidget(menuButton);
        layout.addLayout(column);
    }
    layout.addStretch();

    auto *buttons = new QHBoxLayout;
    auto *cancel = button(QStringLiteral("キャンセル"));
    connect(cancel, &QPushButton::clicked, &m_wizard, &FormalTranslationWizardModel::dismiss);
    buttons->addWidget(cancel);
    buttons->addStretch();
    auto *next = button(QStringLiteral("次へ"), true);
    // The state is sampled once, at build time; it follows the model only because a change
    // rebuilds the step.
    next->setEnabled(m_wizard.isNextEnabled());
    connect(next, &QPushButton::clicked, &m_wizard, &FormalTranslationWizardModel::calculateEstimate);
    buttons->addWidget(next);
    layout.addLayout(buttons);
}

// Offers nothing but cancel, as the step ends by itself when the model moves on. The stretches
// above and below the column centre it vertically. A pending session is needed here too, for its
// title.
void FormalTranslationWizardSheet::buildCalculating(QVBoxLayout &layout)
{
    layout.addWidget(title(QStringLiteral("翻訳対象時間を計算")));
    layout.addStretch();
    auto *column = new QVBoxLayout;
    column->setSpacing(14);
    column->addWidget(spinner(12));
    auto *checking = callout(QStringLiteral("「") + m_wizard.sessionPendingTranslation()->title
                                 + QStringLiteral("」の原文と既存の翻訳版を照合しています…"),
                             false);
    checking->setAlignment(Qt::AlignHCenter);
    column->addWidget(checking);
    auto *note = callout(QStringLiteral("この段階では翻訳も時間の消費も行いません。"), true);
    note->setAlignment(Qt::AlignHCenter);
    column->addWidget(note);
    layout.addLayout(column);
    layout.addStretch();
    auto *buttons = new QHBoxLayout;
    auto *cancel = button(QStringLiteral("キャンセル"));
    connect(cancel, &QPushButton::clicked, &m_wizard, &FormalTranslationWizardModel::dismiss);
    buttons->addWidget(cancel);
    buttons->addStretch();
    layout.addLayout(buttons);
}

// Shows one of three bodies: the error, the figures, or neither when the model has no estimate and
// no error. The row of buttons at the end is chosen by the same error test, so the two must be
// kept in step.
void FormalTranslationWizardSheet::buildReview(QVBoxLayout &layout)
{
    layout.addWidget(title(QStringLiteral("翻訳時間の確認")));
    layout.addWidget(callout(QStringLiteral("翻訳先: ") + m_wizard.languageDisplayName(), true));

    const auto &estimate = m_wizard.estimate();
    // The error is tested first and so wins over an estimate that may also be present; figures are
    // never shown beside a failed calculation.
    if (const auto &error = m_wizard.estimateError()) {
        layout.addWidget(iconLabel(*error, PhosphorIcon::warningCircle, false, appearance::Tone::error));
        layout.addWidget(callout(QStringLiteral("翻訳は開始されておらず、時間も消費していません。"), true));
    } else if (estimate) {
        auto *box = new QFrame;
        box->setObjectName(QStringLiteral("figuresBox"));
        // The selector names the frame alone. A style sheet without one would pass the rounded
        // grey background on to the labels inside the box as well.
        box->setStyleSheet(QStringLiteral("#figuresBox { border-radius: 10px; background: rgba(128, 128, 128, 0.18); }"));
        auto *figures = new QVBoxLayout(box);
        figures->setContentsMargins(14, 14, 14, 14);
        figures->setSpacing(10);
        figures->addWidget(valueRow(QStringLiteral("翻訳対象時間"),
                                    FormalTranslationWizardModel::formatElapsedTime(estimate->targetMilliseconds), false));
        figures->addWidget(valueRow(QStringLiteral("消費予定時間（50％）"),
                                    FormalTranslationWizardModel::formatElapsedTime(estimate->billableMilliseconds), true));
        layout.addWidget(box);
        // With 3 reused blocks the text says that 3 are reused and only changes count; with 0 it
        // describes a first translation of the whole original.
        layout.addWidget(callout(estimate->reusedBlockCount > 0
                                     ? QStringLiteral("既存の翻訳を%1ブロック再利用し、変更分だけを対象にします。")
                                           .arg(estimate->reusedBlockCount)
                                     : QStringLiteral("初回作成のため、翻訳先と同じ言語の発話を除く全原文が対象です。"),
                                 true));
        if (estimate->billableMilliseconds == 0)
            layout.addWidget(iconLabel(QStringLiteral("今回の消費予定時間はありません。"), PhosphorIcon::checkCircle, false,
                                       appearance::Tone::success));
        // A known balance is shown in preference to a balance error. With neither, the row is left
        // out altogether.
        if (const auto &balance = m_wizard.creditBalance()) {
            QString remaining;
            // The two flags are optional, and a missing one counts as false. Corporate is tested
            // before unlimited, so an account with both is shown as corporate; the available time
            // is formatted only when neither applies.
            if (balance->isCorporate.value_or(false))
                remaining = QStringLiteral("法人向けで利用");
            else if (balance->isUnlimited.value_or(false))
                remaining = QStringLiteral("時間無制限");
            else
                remaining = FormalTranslationWizardModel::formatElapsedTime(balance->availableMilliseconds);
            layout.addWidget(valueRow(QStringLiteral("音声認識の残時間"), remaining, false));
            if (m_wizard.isShortOfTime())
                layout.addWidget(iconLabel(QStringLiteral("残時間が")
                                               + FormalTranslationWizardModel::formatElapsedTime(m_wizard.shortfallMilliseconds())
                                               + QStringLiteral("不足しています。翻訳するには音声認識時間をチャージしてください。"),
                                           PhosphorIcon::warningCircle, false, appearance::Tone::error));
        } else if (const auto &creditError = m_wizard.creditError()) {
            layout.addWidget(iconLabel(QStringLiteral("音声認識の残時間を確認できませんでした: ") + *creditError,
                                       PhosphorIcon::warningCircle, false, appearance::Tone::error));
        }
        if (m_wizard.replacesEdits()) {
            auto *confirm =
                new QCheckBox(QStringLiteral("変更された原文に対応する、手動編集済みの翻訳を置き換えることを確認しました。"));
            // The tick is restored from the model before the signal is connected. In the other
            // order, restoring it would emit `toggled` and call the model in the middle of this
            // build.
            confirm->setChecked(m_wizard.confirmsEditReplacement());
            connect(confirm, &QCheckBox::toggled, &m_wizard, &FormalTranslationWizardModel::setConfirmsEditReplacement);
            layout.addWidget(confirm);
        }
    }
    layout.addStretch();

    auto *buttons = new QHBoxLayout;
    auto *back = button(QStringLiteral("戻る"));
    back->setFlat(true);
    connect(back, &QPushButton::clicked, &m_wizard, &FormalTranslationWizardModel::returnToIntroduction);
    buttons->addWidget(back);
    buttons->addStretch();
    // After an error the default button calculates again and there is no start button, so a
    // translation cannot be started from here without figures.
    if (m_wizard.estimateError()) {
        auto *again = button(QStringLiteral("再計算"), true);
        connect(again, &QPushButton::clicked, &m_wizard, &FormalTranslationWizardModel::calculateEstimate);
        buttons->addWidget(again);
    } else {
        // Charging is an extra, non-default button beside the start button, which stays visible;
        // whether that one can be pressed is the model's decision alone.
        if (m_wizard.isShortOfTime()) {
            auto *charge = button(QStringLiteral("チャージする"));
            connect(charge, &QPushButton::clicked, &m_wizard, &FormalTranslationWizardModel::openCreditCharge);
            buttons->addWidget(charge);
        }
        auto *start = button(m_wizard.finalButtonTitle(), true);
        start->setEnabled(m_wizard.isFinalButtonEnabled());
        connect(start, &QPushButton::clicked, &m_wizard, &FormalTranslationWizardModel::startFormalTranslation);
        buttons->addWidget(start);
    }
    layout.addLayout(buttons);
}

} // namespace voxlane
