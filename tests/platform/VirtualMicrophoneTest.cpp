// Which of a sound server's modules are the virtual microphone's, read from the
// argument lines the server lists; and what switching on does without a server.
// (Switching on and off against real servers is tested with the board.)
#include "platform/VirtualMicrophone.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstdlib>

// Checks the module test and the argument reader as plain functions, then switching on against a
// server that is absent or never answers; each of those two slots sets the environment it needs,
// and qputenv changes it for the rest of the process too.
class VirtualMicrophoneTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row gives a module name, its argument line and whether isOurModule must claim it; each
  // negative row shares something with a positive one (the sink name, the monitor, the loopback's
  // sink, the module's arguments) so that only the full match counts.
  void recognisesOnlyItsOwnModules_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<bool>("ours");
    // A single-quoted value holding spaces and double quotes sits on the same line as the name,
    // and the module must still count as ours.
    QTest::newRow("our sink") << "module-null-sink"
                              << "sink_name=cueboard_output rate=48000 "
                                 "sink_properties='device.description=\"Cueboard Output\"'"
                              << true;
    QTest::newRow("our sink, name quoted") << "module-null-sink" << "sink_name=\"cueboard_output\""
                                           << true;
    QTest::newRow("our source") << "module-remap-source"
                                << "source_name=cueboard_mic master=cueboard_output.monitor" << true;
    QTest::newRow("our loopback") << "module-loopback"
                                  << "source=cueboard_output.monitor latency_msec=20 sink='speakers'"
                                  << true;
    // A name that only starts with the sink's name does not match; the whole value is compared.
    QTest::newRow("a sink with a longer name") << "module-null-sink" << "sink_name=cueboard_output_2"
                                               << false;
    QTest::newRow("the name only in a description")
        << "module-null-sink" << "sink_name=other sink_properties='device.description=cueboard_output'"
        << false;
    QTest::newRow("a loopback into our sink") << "module-loopback"
                                              << "source=mic sink=cueboard_output" << false;
    QTest::newRow("our voice's loopback")
        << "module-loopback"
        << "source='alsa_input.usb' sink=cueboard_output source_dont_move=true sink_dont_move=true "
           "latency_msec=10"
        << true;
    // Pinning only the sink end is not enough: the voice loopback row above carries more arguments
    // and is the one that counts as ours.
    QTest::newRow("a loopback into our sink, pinned at one end")
        << "module-loopback" << "source=mic sink=cueboard_output sink_dont_move=true" << false;
    QTest::newRow("a source on our sink's monitor, named otherwise")
        << "module-remap-source" << "source_name=mine master=cueboard_output.monitor" << false;
    QTest::newRow("our sink's name on another kind") << "module-pipe-sink"
                                                     << "sink_name=cueboard_output" << false;
    // An empty argument line has no pairs, so nothing can match.
    QTest::newRow("no arguments") << "module-null-sink" << "" << false;
  }

  void recognisesOnlyItsOwnModules() {
    QFETCH(QString, name);
    QFETCH(QString, argument);
    QFETCH(bool, ours);
    QCOMPARE(VirtualMicrophone::isOurModule(name.toStdString(), argument.toStdString()), ours);
  }

  // One line with every form the reader must handle: runs of spaces, single quotes keeping a
  // space, backslash-escaped double quotes inside double quotes, a bare key with no '=' giving an
  // empty value, and a backslash escaping a space outside quotes.
  void readsQuotedArguments() {
    const auto pairs = VirtualMicrophone::moduleArguments(
        "a=1  b='two words' c=\"say \\\"hi\\\"\" flag d=x\\ y");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a", "1"}, {"b", "two words"}, {"c", "say \"hi\""}, {"flag", ""}, {"d", "x y"}};
    // The pairs are compared as a vector, so their order must be the order of the line.
    QCOMPARE(pairs, expected);
  }

  // An empty temporary folder as XDG_RUNTIME_DIR and a socket path that does not exist in it as
  // PULSE_SERVER leave no server to reach.
  void withoutAServerNothingIsOnAndTheReasonIsGiven() {
    QTemporaryDir nowhere;
    qputenv("XDG_RUNTIME_DIR", nowhere.path().toUtf8());
    qputenv("PULSE_SERVER", ("unix:" + nowhere.path() + "/none").toUtf8());
    VirtualMicrophone microphone;
    std::string why;
    QVERIFY(!microphone.switchOn("", true, &why));
    QVERIFY(!microphone.isOn());
    QVERIFY2(why.find("no sound server") != std::string::npos, why.c_str());
    // -1 is the count the test expects when no server can be reached, as opposed to 0 modules
    // removed.
    QCOMPARE(VirtualMicrophone::removeLeftoverModules(&why), -1);
    microphone.switchOff();  // harmless when off
    QVERIFY(!microphone.setMonitor("", true, &why));
  }

  // A socket that takes the connection and never answers: given up on, saying so.
  void aServerThatNeverAnswersIsGivenUpOn() {
    // The listener binds and listens but never accepts or reads, so a client's connect completes
    // through the backlog and then waits for an answer that never comes.
    QTemporaryDir folder;
    const std::string path = folder.path().toStdString() + "/native";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(listener >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf cuts a path longer than sun_path instead of writing past it.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    QVERIFY(::listen(listener, 4) == 0);
    qputenv("XDG_RUNTIME_DIR", folder.path().toUtf8());
    qputenv("PULSE_SERVER", QByteArray::fromStdString("unix:" + path));
    VirtualMicrophone microphone;
    std::string why;
    QVERIFY(!microphone.switchOn("", true, &why));
    QVERIFY(!microphone.isOn());
    // The whole reason is compared exactly, including the 3 s limit.
    QCOMPARE(why, std::string("no sound server answered (no answer within 3 s)"));
    ::close(listener);
  }
};

QTEST_GUILESS_MAIN(VirtualMicrophoneTest)
#include "VirtualMicrophoneTest.moc"
