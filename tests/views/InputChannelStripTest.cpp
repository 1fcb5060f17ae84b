// The input channel strip in the main window on a real view model: the gain text, the colour
// popover, what a running recognition locks, the source and monitor pickers' entries, and the
// pickers following devices and applications that come and go on the private PipeWire of
// scripts/test-services. Pictures go to build/test-artifacts/.

#include "ViewsTestSupport.h"
#include "LiveRunPlacement.h"

#include "PipeWireTestAudio.h"

#include "viewmodel/InputDefaults.h"
#include "views/captions/CaptionSegmentedPicker.h"
#include "views/mainwindow/DetailColumnView.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/windowstate/MainWindowState.h"
#include "views/session/ChannelColorPopover.h"
#include "views/toolkit/AppearanceColors.h"
#include "views/session/InputChannelPane.h"
#include "views/session/InputSourcePickers.h"
#include "views/session/PaneControls.h"
#include "views/toolkit/PhosphorIconLabel.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

namespace voxlane::test {
namespace {

using namespace std::chrono_literals;

TEST(InputChannelPresentation, GainTextRoundsHalvesAwayFromZero)
{
    const struct {
        double decibels;
        const char *text;
    } cases[] = {{0, "0"}, {0.49, "0"}, {0.5, "+1"}, {2.5, "+3"}, {6, "+6"}, {17.5, "+18"}, {18, "+18"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.decibels);
        EXPECT_EQ(recognitionGainText(c.decibels), QString::fromUtf8(c.text));
    }
}

TEST(InputChannelPresentation, PickerEntriesShowMissingAndDefaultSources)
{
    const QList<AudioDevice> devices{{40, QStringLiteral("mic-usb"), QStringLiteral("USBマイク"), false},
                                     {41, QStringLiteral("mic-built-in"), QStringLiteral("内蔵マイク"), true}};
    const QList<AudioApplication> applications{{QStringLiteral("org.example.player"), QStringLiteral("Player"), {7}}};
    InputConfiguration device;
    device.kind = InputKind::device;
    device.label = QStringLiteral("マイク");
    InputConfiguration application = device;
    application.kind = InputKind::application;
    application.label = QStringLiteral("アプリ");

    const auto titles = [](const QList<PickerEntry> &entries) {
        QStringList titles;
        for (const PickerEntry &entry : entries)
            titles.append(entry.title);
        return titles;
    };
    const QStringList presentDevices{QStringLiteral("USBマイク"), QStringLiteral("内蔵マイク（デフォルト）")};
    // No source; a listed one; an unplugged one (kept and shown as missing).
    EXPECT_EQ(titles(inputSourcePickerEntries(device, devices, applications)), QStringList{QStringLiteral("入力なし")} + presentDevices);
    device.sourceID = QStringLiteral("mic-usb");
    EXPECT_EQ(titles(inputSourcePickerEntries(device, devices, applications)), QStringList{QStringLiteral("入力なし")} + presentDevices);
    device.sourceID = QStringLiteral("mic-gone");
    const QList<PickerEntry> missing = inputSourcePickerEntries(device, devices, applications);
    EXPECT_EQ(titles(missing), QStringList({QStringLiteral("入力なし"), QStringLiteral("マイク（見つかりません）")}) + presentDevices);
    EXPECT_EQ(missing[1].value, QStringLiteral("mic-gone"));
    // Applications are matched by identifier, exactly.
    EXPECT_EQ(titles(inputSourcePickerEntries(application, devices, applications)),
              (QStringList{QStringLiteral("アプリを選ぶ…"), QStringLiteral("Player")}));
    application.sourceID = QStringLiteral("ORG.EXAMPLE.PLAYER");
    EXPECT_EQ(titles(inputSourcePickerEntries(application, devices, applications)),
              (QStringList{QStringLiteral("アプリを選ぶ…"), QStringLiteral("アプリ（見つかりません）"), QStringLiteral("Player")}));
    // The monitor output.
    device.outputDeviceUID = QStringLiteral("speaker-gone");
    EXPECT_EQ(titles(monitorOutputPickerEntries(device, devices)),
              (QStringList{QStringLiteral("出力なし"), QStringLiteral("保存済みの出力（見つかりません）")} + presentDevices));
}

class InputChannelStripTest : public ShellTest
{
protected:
    MainContentView &content() { return *qobject_cast<MainContentView *>(m_shell->mainWindow()->content()); }
    MainWindowState &state() { return content().state(); }
    InputChannelPane &pane()
    {
        return *qobject_cast<InputChannelPane *>(content().detailColumn()->slotContent(DetailSlot::inputChannelPane));
    }

    // A stored live session with a microphone and an application input, shown.
    VoxlaneSession showLiveSession(const std::function<void(VoxlaneSession &)> &change = {})
    {
        m_clock.shiftDate(std::chrono::seconds(10));
        VoxlaneSession session = makeStoredSession(QStringLiteral("会議"));
        session.inputs = defaultInputConfigurations();
        if (change)
            change(session);
        EXPECT_TRUE(openStore()->save(session).ok());
        m_viewModel->loadSessions();
        selectSessionAndWait(*m_viewModel, session.id);
        EXPECT_EQ(m_viewModel->selectedSessionID(), session.id);
        QCoreApplication::processEvents();
        return session;
    }
    const InputConfiguration &input(int index) { return m_viewModel->sessionInputs().inputs().at(index); }
};

TEST_F(InputChannelStripTest, TheColourPopoverMarksTheColourWhateverItsCaseAndClosesWhenChosen)
{
    startShell(true);
    showActive(*m_shell->mainWindow());
    showLiveSession([](VoxlaneSession &session) { session.inputs[0].colorHex = QStringLiteral("8b5cf6"); });
    ASSERT_EQ(pane().rows().size(), 2);
    InputChannelRow &first = *pane().rows()[0];
    InputChannelRow &second = *pane().rows()[1];

    QTest::mouseClick(first.colorSwatch(), Qt::LeftButton);
    EXPECT_EQ(state().colorPickerInputID(), input(0).id);
    ASSERT_TRUE(first.colorPopover()->isVisible());
    QStringList selected;
    for (ChannelColorChoice *choice : first.colorPopover()->choices())
        if (choice->isSelected())
            selected.append(choice->option().name);
    EXPECT_EQ(selected, QStringList{QStringLiteral("紫")});
    saveArtifact(*first.colorPopover(), QStringLiteral("input-strip-colour-popover"));

    // Another row's swatch replaces the open popover.
    QTest::mouseClick(second.colorSwatch(), Qt::LeftButton);
    EXPECT_EQ(state().colorPickerInputID(), input(1).id);
    EXPECT_FALSE(first.colorPopover()->isVisible());
    EXPECT_TRUE(second.colorPopover()->isVisible());
    // Dismissed by a click elsewhere: forgotten.
    second.colorPopover()->hide();
    EXPECT_EQ(state().colorPickerInputID(), std::nullopt);

    // Choosing a colour stores it, recolours the swatch and closes the popover.
    QTest::mouseClick(first.colorSwatch(), Qt::LeftButton);
    ChannelColorChoice *green = first.colorPopover()->choices().at(1);
    ASSERT_EQ(green->accessibleName(), QStringLiteral("緑を選択"));
    QTest::mouseClick(green, Qt::LeftButton);
    EXPECT_EQ(input(0).colorHex, QStringLiteral("10B981"));
    EXPECT_EQ(first.colorSwatch()->color(), QColor(0x10, 0xb9, 0x81));
    EXPECT_EQ(state().colorPickerInputID(), std::nullopt);
    EXPECT_FALSE(first.colorPopover()->isVisible());
}

// The colour popover stands out from the window behind it: a border of its own around the same
// window colour, in light and in dark.
TEST_F(InputChannelStripTest, TheColourPopoverHasABorderInBothAppearances)
{
    startShell(true);
    showActive(*m_shell->mainWindow());
    showLiveSession();
    InputChannelRow &first = *pane().rows()[0];
    QTest::mouseClick(first.colorSwatch(), Qt::LeftButton);
    ASSERT_TRUE(first.colorPopover()->isVisible());
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        setApplicationPalette(appearancePalette(dark));
        QCoreApplication::processEvents();
        const QImage image = first.colorPopover()->grab().toImage();
        const QColor behind = m_shell->mainWindow()->palette().color(QPalette::Window);
        for (const QPoint edge : {QPoint(0, image.height() / 2), QPoint(image.width() - 1, image.height() / 2),
                                  QPoint(image.width() / 2, 0), QPoint(image.width() / 2, image.height() - 1)})
            EXPECT_GE(appearance::contrast(image.pixelColor(edge), behind), 2.0) << edge.x() << "," << edge.y();
    }
    setApplicationPalette(appearancePalette(false));
    first.colorPopover()->hide();
}

TEST_F(InputChannelStripTest, ARunningRecognitionLocksWhatItForbidsAndLeavesTheRestLive)
{
    startShell(true);
    showActive(*m_shell->mainWindow());
    const VoxlaneSession session = showLiveSession([](VoxlaneSession &session) {
        session.inputs[0].sourceID = QStringLiteral("mic-1");
        session.inputs[0].outputDeviceUID = QStringLiteral("speaker-1");
        session.inputs[0].recognitionGainDecibels = 2.5;
    });
    InputChannelRow &microphone = *pane().rows()[0];
    InputChannelRow &application = *pane().rows()[1];
    EXPECT_EQ(microphone.gainText()->text(), QStringLiteral("+3"));
    EXPECT_EQ(microphone.gainSlider()->accessibleDescription(), QStringLiteral("3デシベル"));
    EXPECT_EQ(microphone.gainControl()->toolTip(), QStringLiteral("録音・認識ゲイン +3 dB（ダブルクリックで0 dB）"));
    // An application input: no echo cancellation, a wider picker, an empty fourth line.
    EXPECT_FALSE(application.echoCancellationButton()->isVisibleTo(&application));
    EXPECT_FALSE(application.monitorRow()->isVisibleTo(&application));
    EXPECT_TRUE(application.monitorPlaceholder()->isVisibleTo(&application));
    EXPECT_EQ(application.sourcePicker()->width(), 240);
    EXPECT_EQ(microphone.sourcePicker()->width(), 196);
    EXPECT_EQ(application.height(), microphone.height());
    saveArtifact(pane(), QStringLiteral("input-strip"));

    LiveRecognitionContext context;
    context.sessionID = session.id;
    context.runID = QUuid::createUuid();
    context.session = session;
    context.inputs = m_viewModel->sessionInputs().inputs();
    placeLiveRun(*m_viewModel, context);
    ASSERT_TRUE(m_viewModel->isRecognizing());
    const struct {
        const char *name;
        QWidget *control;
        bool live;
    } controls[] = {
        {"swatch", microphone.colorSwatch(), false},
        {"kind", microphone.kindPicker(), false},
        {"source", microphone.sourcePicker(), false},
        {"echo", microphone.echoCancellationButton(), false},
        {"mute", microphone.muteButton(), true},
        {"language", microphone.languagePicker(), true},
        {"gain", microphone.gainSlider(), true},
        {"monitor", microphone.monitorRow()->picker(), true},
    };
    for (const auto &c : controls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.control->isEnabled(), c.live);
    }
    EXPECT_EQ(microphone.colorSwatch()->toolTip(), QStringLiteral("音声認識中は色を変更できません"));
    EXPECT_TRUE(microphone.nameField()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(microphone.nameField()->toolTip(), QStringLiteral("音声認識中はチャンネル名を変更できません"));
    saveArtifact(pane(), QStringLiteral("input-strip-recognizing"));

    // What stays live takes effect at once: mute, language, and a double click on the gain (0 dB).
    QTest::mouseClick(microphone.muteButton(), Qt::LeftButton);
    EXPECT_TRUE(input(0).isInputMuted);
    EXPECT_EQ(microphone.muteButton()->toolTip(), QStringLiteral("入力ミュートを解除"));
    microphone.languagePicker()->activated(1);
    EXPECT_EQ(input(0).recognitionLanguage, RecognitionLanguage::english);
    EXPECT_EQ(microphone.dictionaryIndicator()->title(), QStringLiteral("辞書無効"));
    QTest::mouseDClick(microphone.gainControl(), Qt::LeftButton, {}, QPoint(17, 105));
    EXPECT_EQ(input(0).recognitionGainDecibels, 0);
    EXPECT_EQ(microphone.gainText()->text(), QStringLiteral("0"));
    // The forbidden ones change nothing, whatever reaches them.
    microphone.nameField()->setFocus();
    QTest::keyClicks(microphone.nameField(), QStringLiteral("X"));
    EXPECT_EQ(input(0).label, QStringLiteral("マイク"));
}

// Another session with as many inputs takes the rows as they stand (no row is built again), and
// each row then shows that session's input and every control acts for it, not for the input the
// row showed before.
TEST_F(InputChannelStripTest, RowsGivenToAnotherSessionsInputsActForThem)
{
    startShell(true);
    showActive(*m_shell->mainWindow());
    showLiveSession();
    ASSERT_EQ(pane().rows().size(), 2);
    const QList<InputChannelRow *> before = pane().rows();
    const QList<InputConfiguration> left = m_viewModel->sessionInputs().inputs();

    // The second session's inputs in the other order of kinds, with names of their own.
    showLiveSession([](VoxlaneSession &session) {
        std::swap(session.inputs[0], session.inputs[1]);
        session.inputs[0].label = QStringLiteral("相手");
        session.inputs[1].label = QStringLiteral("自分");
    });
    ASSERT_EQ(pane().rows(), before);
    InputChannelRow &application = *pane().rows()[0];
    InputChannelRow &microphone = *pane().rows()[1];
    ASSERT_NE(input(0).id, left[0].id);
    EXPECT_EQ(application.inputID(), input(0).id);
    EXPECT_EQ(application.nameField()->text(), QStringLiteral("相手"));
    EXPECT_EQ(microphone.nameField()->text(), QStringLiteral("自分"));
    EXPECT_FALSE(application.echoCancellationButton()->isVisibleTo(&application));
    EXPECT_TRUE(microphone.monitorRow()->isVisibleTo(&microphone));
    EXPECT_EQ(pane().row(input(1).id), &microphone);

    QTest::mouseClick(microphone.muteButton(), Qt::LeftButton);
    EXPECT_TRUE(input(1).isInputMuted);
    QTest::mouseClick(microphone.echoCancellationButton(), Qt::LeftButton);
    EXPECT_NE(input(1).isEchoCancellationEnabled, left[0].isEchoCancellationEnabled);
    application.gainSlider()->setValue(6);
    EXPECT_EQ(input(0).recognitionGainDecibels, 6);
    application.nameField()->setFocus();
    QTest::keyClicks(application.nameField(), QStringLiteral("X"));
    EXPECT_EQ(input(0).label, QStringLiteral("相手X"));
    application.kindPicker()->picked(1);
    EXPECT_EQ(input(0).kind, InputKind::device);
    QTest::mouseClick(microphone.colorSwatch(), Qt::LeftButton);
    EXPECT_EQ(state().colorPickerInputID(), input(1).id);
}

TEST_F(InputChannelStripTest, PickersFollowDevicesAndApplicationsThatComeAndGo)
{
    if (!usesPrivatePipeWire())
        GTEST_SKIP() << "needs the private PipeWire of scripts/test-services";
    startShell(true);
    showActive(*m_shell->mainWindow());
    showLiveSession();
    MainViewModel &model = *m_viewModel;
    InputChannelRow &microphone = *pane().rows()[0];
    InputChannelRow &application = *pane().rows()[1];
    const auto lists = [&](EntryPicker *picker, const QString &title) { return picker->titles().contains(title); };

    // A microphone is plugged in: the picker lists it without being opened. Its name is as long as
    // real ones are; the picker shows all of it, also at large text.
    const QString microphoneName = QStringLiteral("ストリップ用マイク USB オーディオ アナログステレオ");
    auto source = std::make_unique<VirtualNode>(QStringLiteral("strip-mic"), QStringLiteral("Audio/Source/Virtual"),
                                                QStringLiteral("MONO"), microphoneName);
    ASSERT_NE(source->id(), 0u);
    ASSERT_TRUE(waitUntilAdvancing([&] { return lists(microphone.sourcePicker(), microphoneName); }));
    const QStringList defaults = microphone.sourcePicker()->titles().filter(QStringLiteral("（デフォルト）"));
    EXPECT_LE(defaults.size(), 1);
    // The person picks it.
    const qsizetype index = microphone.sourcePicker()->titles().indexOf(microphoneName);
    microphone.sourcePicker()->activated(int(index));
    EXPECT_EQ(input(0).sourceID, source->name());
    EXPECT_EQ(microphone.sourcePicker()->currentTitle(), microphoneName);

    // An output to monitor on, and a player as an application.
    VirtualNode sink(QStringLiteral("strip-out"), QStringLiteral("Audio/Sink"), QStringLiteral("FL FR"),
                     QStringLiteral("ストリップ用出力"));
    ToneFile tone(440, 30);
    ASSERT_TRUE(tone.ok());
    TonePlayer player;
    ASSERT_TRUE(player.start(tone.path(), sink.name(),
                             QStringLiteral("application.name=ストリップ再生 application.id=org.example.strip")));
    ASSERT_TRUE(waitUntilAdvancing([&] {
        return lists(microphone.monitorRow()->picker(), QStringLiteral("ストリップ用出力"))
               && lists(application.sourcePicker(), QStringLiteral("ストリップ再生"));
    }));
    EXPECT_FALSE(microphone.monitorRow()->muteButton()->isEnabled()); // no output chosen yet
    microphone.monitorRow()->picker()->activated(int(microphone.monitorRow()->picker()->titles().indexOf(QStringLiteral("ストリップ用出力"))));
    EXPECT_EQ(input(0).outputDeviceUID, sink.name());
    EXPECT_TRUE(microphone.monitorRow()->muteButton()->isEnabled());
    application.sourcePicker()->activated(int(application.sourcePicker()->titles().indexOf(QStringLiteral("ストリップ再生"))));
    EXPECT_EQ(input(1).sourceID, QStringLiteral("org.example.strip"));
    saveArtifact(pane(), QStringLiteral("input-strip-pipewire"));

    // Unplugged, stopped: the stored choices stay, shown as missing.
    const QString sourceName = source->name();
    source.reset();
    player.stop();
    ASSERT_TRUE(waitUntilAdvancing([&] {
        return microphone.sourcePicker()->currentTitle() == QStringLiteral("マイク（見つかりません）")
               && application.sourcePicker()->currentTitle() == QStringLiteral("アプリ（見つかりません）");
    }));
    EXPECT_EQ(input(0).sourceID, sourceName);
    EXPECT_FALSE(lists(microphone.sourcePicker(), microphoneName));

    // Opening a picker asks for the lists afresh (they arrive a moment later), unless recognising
    // (the source picker is then disabled; the monitor picker still refreshes).
    int refreshes = 0;
    QObject::connect(&model.sessionInputs(), &SessionInputs::sourcesChanged, [&] { ++refreshes; });
    microphone.sourcePicker()->showPopup();
    microphone.sourcePicker()->hidePopup();
    ASSERT_TRUE(waitUntilAdvancing([&] { return refreshes >= 3; })); // the three lists
    LiveRecognitionContext context;
    context.sessionID = *model.selectedSessionID();
    context.runID = QUuid::createUuid();
    context.session = *model.activeSession();
    context.inputs = model.sessionInputs().inputs();
    placeLiveRun(model, context);
    refreshes = 0;
    microphone.sourcePicker()->showPopup();
    microphone.sourcePicker()->hidePopup();
    runEventsFor(std::chrono::milliseconds(300)); // for a refresh the opened list would ask for
    EXPECT_EQ(refreshes, 0);
    microphone.monitorRow()->picker()->showPopup();
    microphone.monitorRow()->picker()->hidePopup();
    ASSERT_TRUE(waitUntilAdvancing([&] { return refreshes >= 1; }));
}

} // namespace
} // namespace voxlane::test
