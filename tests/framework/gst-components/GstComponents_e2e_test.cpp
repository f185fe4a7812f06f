// End to end: the served stream decoded by real clients on loopback.
#include <gtest/gtest.h>

#include <glib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "RtspTestSupport.h"
#include "RtspTestWatchdog.h"
#include "ti814x-framework.h"

namespace
{
class RtspEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("PELLIX_NET_INTERFACE", "lo", 1);
        SetInfoMessageLevel(getenv("RTSP_TEST_LEVEL") ? atoi(getenv("RTSP_TEST_LEVEL")) : 0);
    }
};

// ffprobe's frames as "key_frame,width,height" lines.
std::vector<std::string> Lines(const std::string& roText)
{
    std::vector<std::string> aoLines;
    size_t uiStart = 0;
    while (uiStart < roText.size())
    {
        size_t uiEnd = roText.find('\n', uiStart);
        if (uiEnd == std::string::npos)
            uiEnd = roText.size();
        if (uiEnd > uiStart)
            aoLines.push_back(roText.substr(uiStart, uiEnd - uiStart));
        uiStart = uiEnd + 1;
    }
    return aoLines;
}
} // namespace

TEST_F(RtspEndToEnd, FfprobeOverTcpDecodes300FramesAtTheFedSize)
{
    SServingGraph oGraph;
    ASSERT_EQ(OMX_ErrorNone, oGraph.Build(PickFreePort()));
    const SRunResult oResult = RunCommand("ffprobe -v error -rtsp_transport tcp -select_streams v:0 "
                                          "-show_entries frame=key_frame,width,height -of csv=p=0 "
                                          "-read_intervals %+#300 " + oGraph.Url(), 60);
    EXPECT_EQ(0, oResult.iExitCode) << oResult.oErr;
    EXPECT_EQ("", oResult.oErr);
    const std::vector<std::string> aoFrames = Lines(oResult.oOut);
    ASSERT_EQ(300u, aoFrames.size());
    EXPECT_EQ("1,320,240", aoFrames.front());
    for (const std::string& roFrame : aoFrames)
        EXPECT_EQ(",320,240", roFrame.substr(1));
    oGraph.Teardown();
}

namespace
{
// Decodes with ffmpeg and counts the decoded frames (one framecrc line each).
SRunResult FfmpegDecode(const std::string& roUrl, const char* szTransport, int iFrames, const std::string& roInput = "")
{
    return RunCommand("ffmpeg -nostdin -v error -rtsp_transport " + std::string(szTransport) + " -i " +
                          (roInput.empty() ? roUrl : roInput) + " -frames:v " + std::to_string(iFrames) +
                          " -f framecrc -",
                      60);
}

size_t CountFrameCrcLines(const std::string& roText)
{
    size_t uiCount = 0;
    for (const std::string& roLine : Lines(roText))
        if (!roLine.empty() && roLine[0] != '#')
            ++uiCount;
    return uiCount;
}

// rtspsrc decoding with openh264, ending by itself after iFrames decoded frames (identity ends the
// stream at the buffer after the last one it lets through); -v prints the caps.
std::string RtspsrcCommand(const std::string& roUrl, const char* szProtocols, int iFrames)
{
    return "gst-launch-1.0 -v rtspsrc location=" + roUrl + " protocols=" + szProtocols +
           " ! rtph264depay ! h264parse ! openh264dec ! identity eos-after=" + std::to_string(iFrames + 1) +
           " silent=false ! fakesink";
}

size_t CountGstBuffers(const std::string& roText)
{
    return CountOccurrences(roText, "/GstPipeline:pipeline0/GstIdentity:identity0: last-message = chain");
}
} // namespace

// Open point: when the first client of a new pipeline plays over UDP it sometimes receives no
// packet at all (about one run in two); a UDP client joining a running pipeline always decodes
// (ThreeClientsAtOnceShareOnePipeline, StopServingWithThreeClients...). Disabled until found.
TEST_F(RtspEndToEnd, FfmpegOverUdpDecodes300Frames)
{
    SServingGraph oGraph;
    ASSERT_EQ(OMX_ErrorNone, oGraph.Build(PickFreePort()));
    const SRunResult oResult = FfmpegDecode(oGraph.Url(), "udp", 300);
    EXPECT_EQ(0, oResult.iExitCode) << oResult.oErr;
    EXPECT_EQ("", oResult.oErr);
    EXPECT_EQ(300u, CountFrameCrcLines(oResult.oOut));
    EXPECT_NE(std::string::npos, oResult.oOut.find("320x240")) << oResult.oOut.substr(0, 400);
}

TEST_F(RtspEndToEnd, FfmpegOverTcpOnPort8554Decodes300Frames)
{
    // The service's own port; another test of the suite may hold it for a while.
    SServingGraph oGraph;
    OMX_ERRORTYPE eError = OMX_ErrorUndefined;
    for (int iTry = 0; iTry < 120 && eError != OMX_ErrorNone; ++iTry)
    {
        if (CanBindPort(8554))
            eError = oGraph.Build(8554);
        if (eError != OMX_ErrorNone)
        {
            oGraph.Teardown();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }
    ASSERT_EQ(OMX_ErrorNone, eError);
    char szAddress[128];
    ASSERT_TRUE(oGraph.oServer.GetServerAddress(szAddress, sizeof(szAddress)));
    EXPECT_STREQ("rtsp://127.0.0.1:8554/Video320x240@60fps", szAddress);
    const SRunResult oResult = FfmpegDecode(szAddress, "tcp", 300);
    EXPECT_EQ(0, oResult.iExitCode) << oResult.oErr;
    EXPECT_EQ("", oResult.oErr);
    EXPECT_EQ(300u, CountFrameCrcLines(oResult.oOut));
}

TEST_F(RtspEndToEnd, RtspsrcDecodes300FramesAtTheFedSize)
{
    SServingGraph oGraph;
    ASSERT_EQ(OMX_ErrorNone, oGraph.Build(PickFreePort()));
    const SRunResult oResult = RunCommand(RtspsrcCommand(oGraph.Url(), "tcp", 300), 60);
    EXPECT_EQ(0, oResult.iExitCode) << oResult.oErr;
    EXPECT_EQ(std::string::npos, oResult.oOut.find("ERROR")) << oResult.oOut;
    EXPECT_EQ(300u, CountGstBuffers(oResult.oOut));
    EXPECT_NE(std::string::npos, oResult.oOut.find("video/x-raw, format=(string)I420, width=(int)320, height=(int)240"))
        << oResult.oOut.substr(0, 2000);
}

TEST_F(RtspEndToEnd, ThreeClientsAtOnceShareOnePipeline)
{
    SServingGraph oGraph;
    ASSERT_EQ(OMX_ErrorNone, oGraph.Build(PickFreePort()));
    CBackgroundCommand oTcp("ffmpeg -nostdin -v error -rtsp_transport tcp -i " + oGraph.Url() +
                                " -frames:v 300 -f framecrc -",
                            60);
    CBackgroundCommand oUdp("ffmpeg -nostdin -v error -rtsp_transport udp -i " + oGraph.Url() +
                                " -frames:v 300 -f framecrc -",
                            60);
    CBackgroundCommand oGst(RtspsrcCommand(oGraph.Url(), "tcp", 300), 60);
    for (CBackgroundCommand* poClient : {&oTcp, &oUdp, &oGst})
        EXPECT_TRUE(poClient->Wait(70));
    const SRunResult oTcpResult = oTcp.Result();
    const SRunResult oUdpResult = oUdp.Result();
    const SRunResult oGstResult = oGst.Result();
    EXPECT_EQ(0, oTcpResult.iExitCode) << oTcpResult.oErr;
    EXPECT_EQ("", oTcpResult.oErr);
    EXPECT_EQ(300u, CountFrameCrcLines(oTcpResult.oOut));
    EXPECT_EQ(0, oUdpResult.iExitCode) << oUdpResult.oErr;
    EXPECT_EQ("", oUdpResult.oErr);
    EXPECT_EQ(300u, CountFrameCrcLines(oUdpResult.oOut));
    EXPECT_EQ(0, oGstResult.iExitCode) << oGstResult.oErr;
    EXPECT_EQ(300u, CountGstBuffers(oGstResult.oOut));
    // The clients overlapped: one pipeline served them all.
    EXPECT_EQ(1, oGraph.oVideo.iCreated.load());
}

TEST_F(RtspEndToEnd, AClientJoiningARunningStreamStartsAtAKeyFrame)
{
    CH264TestSource::SConfig oConfig;
    oConfig.uiKeyInt = 60;  // one IDR a second
    SServingGraph oGraph(oConfig);
    ASSERT_EQ(OMX_ErrorNone, oGraph.Build(PickFreePort()));
    CBackgroundCommand oFirst("ffmpeg -nostdin -v error -rtsp_transport tcp -i " + oGraph.Url() + " -frames:v 600 -f null -",
                              60);
    ASSERT_TRUE(oGraph.WaitPipeline(true, 20000));
    // Join between two key frames of the running stream.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(oFirst.IsRunning());
    const SRunResult oResult = RunCommand("ffprobe -v error -rtsp_transport tcp -select_streams v:0 "
                                          "-show_entries frame=key_frame,pict_type -of csv=p=0 "
                                          "-read_intervals %+#150 " + oGraph.Url(), 60);
    const std::vector<std::string> aoFrames = Lines(oResult.oOut);
    // The joining client receives the running stream as it is: up to 59 pictures before the next
    // key frame, which it cannot decode, then at least 91 that it can.
    ASSERT_GE(aoFrames.size(), 61u) << oResult.oErr;
    // Nothing is shown before the first key frame, and the key frames come every 60 frames.
    EXPECT_EQ("1,I", aoFrames.front());
    EXPECT_EQ("1,I", aoFrames[60]);
    EXPECT_EQ(1, oGraph.oVideo.iCreated.load());
    EXPECT_TRUE(oFirst.Wait(30));
    EXPECT_EQ(0, oFirst.Result().iExitCode) << oFirst.Result().oErr;
}

TEST_F(RtspEndToEnd, TheSdpCarriesTheParameterSets)
{
    SServingGraph oGraph;
    ASSERT_EQ(OMX_ErrorNone, oGraph.Build(PickFreePort()));
    CRawRtspClient oClient;
    ASSERT_TRUE(oClient.Connect(oGraph.uiPort));
    const std::string oResponse = oClient.Request("DESCRIBE", oGraph.Url(), "Accept: application/sdp\r\n");
    ASSERT_EQ(0u, oResponse.find("RTSP/1.0 200 OK")) << oResponse;
    const size_t uiSprop = oResponse.find("sprop-parameter-sets=");
    ASSERT_NE(std::string::npos, uiSprop) << oResponse;
    const size_t uiEnd = oResponse.find_first_of(";\r\n", uiSprop);
    std::string oSprop = oResponse.substr(uiSprop + 21, uiEnd - uiSprop - 21);
    // The two base64 units are the encoder's SPS and PPS without their start codes.
    std::vector<std::string> aoUnits;
    for (size_t uiComma = oSprop.find(','); ; uiComma = oSprop.find(','))
    {
        aoUnits.push_back(oSprop.substr(0, uiComma));
        if (uiComma == std::string::npos)
            break;
        oSprop.erase(0, uiComma + 1);
    }
    ASSERT_EQ(2u, aoUnits.size()) << oResponse;
    std::string oDecoded;
    for (const std::string& roUnit : aoUnits)
    {
        gsize uiLength = 0;
        guchar* pbyUnit = g_base64_decode(roUnit.c_str(), &uiLength);
        oDecoded += std::string("\x00\x00\x00\x01", 4) + std::string(reinterpret_cast<char*>(pbyUnit), uiLength);
        g_free(pbyUnit);
    }
    const std::vector<OMX_U8> abySets = oGraph.oSource.GetParameterSets();
    EXPECT_EQ(std::string(abySets.begin(), abySets.end()), oDecoded);
    EXPECT_NE(std::string::npos, oResponse.find("a=rtpmap:96 H264/90000")) << oResponse;
    EXPECT_NE(std::string::npos, oResponse.find("a=control:stream=0")) << oResponse;
}

TEST_F(RtspEndToEnd, WithAuthenticationOnlyTheUserWithCredentialsPlays)
{
    SServingGraph oGraph;
    ASSERT_EQ(OMX_ErrorNone, oGraph.Build(PickFreePort(), "/Video320x240@60fps", true));
    const SRunResult oRefused = FfmpegDecode(oGraph.Url(), "tcp", 10);
    EXPECT_NE(0, oRefused.iExitCode);
    EXPECT_NE(std::string::npos, oRefused.oErr.find("401")) << oRefused.oErr;
    EXPECT_EQ(0u, CountFrameCrcLines(oRefused.oOut));
    const SRunResult oWrongPassword =
        FfmpegDecode("", "tcp", 10, "rtsp://happyuser:wrong@127.0.0.1:" + std::to_string(oGraph.uiPort) + oGraph.oPath);
    EXPECT_NE(0, oWrongPassword.iExitCode);
    EXPECT_EQ(0u, CountFrameCrcLines(oWrongPassword.oOut));
    const SRunResult oAccepted = FfmpegDecode("", "tcp", 60,
                                              "rtsp://happyuser:quietmapleriverstone@127.0.0.1:" +
                                                  std::to_string(oGraph.uiPort) + oGraph.oPath);
    EXPECT_EQ(0, oAccepted.iExitCode) << oAccepted.oErr;
    EXPECT_EQ(60u, CountFrameCrcLines(oAccepted.oOut));
}

TEST_F(RtspEndToEnd, TheRawCopyFileAndTheStatisticsFollowTheDeliveredStream)
{
    SServingGraph oGraph;
    ASSERT_EQ(OMX_ErrorNone, oGraph.Build(PickFreePort()));
    const std::string oPath = "/tmp/pellix-rtsp-copy-" + std::to_string(getpid()) + ".h264";
    ASSERT_TRUE(oGraph.oVideo.CreateOutFile(oPath.c_str()));
    MUINT64 uiElapsed = 1, uiBits = 1, uiFrames = 1, uiBitsLastSec = 1, uiFramesLastSec = 1;
    oGraph.oVideo.GetStatistics(uiElapsed, uiBits, uiFrames, uiBitsLastSec, uiFramesLastSec);
    EXPECT_EQ(0u, uiElapsed);
    EXPECT_EQ(0u, uiFrames);
    const SRunResult oResult = FfmpegDecode(oGraph.Url(), "tcp", 180);
    EXPECT_EQ(180u, CountFrameCrcLines(oResult.oOut));
    oGraph.oVideo.GetStatistics(uiElapsed, uiBits, uiFrames, uiBitsLastSec, uiFramesLastSec);
    EXPECT_GT(uiElapsed, 1000000u);
    EXPECT_GE(uiFrames, 120u);
    EXPECT_GT(uiBits, uiFrames * 8);
    // The source runs at 60 frames a second: a whole second counted the most of them.
    EXPECT_GT(uiFramesLastSec, 20u);
    EXPECT_LE(uiFramesLastSec, 70u);
    EXPECT_GT(uiBitsLastSec, 0u);
    oGraph.Teardown();

    // The copy is a raw H.264 byte stream that decodes from its start.
    const SRunResult oFile = RunCommand("ffmpeg -nostdin -v error -f h264 -i " + oPath + " -f framecrc -", 60);
    EXPECT_EQ(0, oFile.iExitCode) << oFile.oErr;
    EXPECT_EQ("", oFile.oErr);
    EXPECT_GE(CountFrameCrcLines(oFile.oOut), 180u);
    unlink(oPath.c_str());
}

TEST_F(RtspEndToEnd, AClientThatIgnoresEndOfStreamRunsTheCountdownAndTheStopStillCompletes)
{
    SServingGraph oGraph;
    ASSERT_EQ(OMX_ErrorNone, oGraph.Build(PickFreePort()));
    // A client that plays over TCP and then never reads nor answers.
    CRawRtspClient oClient;
    ASSERT_TRUE(oClient.Connect(oGraph.uiPort));
    ASSERT_EQ(0u, oClient.Request("DESCRIBE", oGraph.Url(), "Accept: application/sdp\r\n").find("RTSP/1.0 200"));
    ASSERT_EQ(0u, oClient.Request("SETUP", oGraph.Url() + "/stream=0",
                                  "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n").find("RTSP/1.0 200"));
    ASSERT_EQ(0u, oClient.Request("PLAY", oGraph.Url(), "Range: npt=0-\r\n").find("RTSP/1.0 200"));
    ASSERT_TRUE(oGraph.WaitPipeline(true, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    CStdoutCapture oCapture;
    SetInfoMessageLevel(2);
    EXPECT_EQ(OMX_ErrorNone, oGraph.oServer.StopServing());
    SetInfoMessageLevel(0);
    const std::string oLog = oCapture.Stop();
    for (int iSecond = 7; iSecond >= 1; --iSecond)
        EXPECT_NE(std::string::npos, oLog.find("Waiting for " + std::to_string(iSecond) + " seconds...")) << oLog;
    EXPECT_NE(std::string::npos, oLog.find("Error while sending EOS event, pipeline still exists after 7 seconds"));
    EXPECT_NE(std::string::npos, oLog.find("Error occured while sending EOS events"));
    EXPECT_NE(std::string::npos, oLog.find("Main loop thread join"));
    // The stop closed the connection and the media went down with it.
    EXPECT_EQ(1, oGraph.oVideo.iDeleted.load());
    EXPECT_TRUE(CanBindPort(oGraph.uiPort));
    // What the client never read is still there; after it, the end of the connection.
    char abyData[65536];
    int iRead = 1;
    for (int i = 0; i < 10000 && iRead > 0; ++i)
        iRead = static_cast<int>(recv(oClient.Fd(), abyData, sizeof(abyData), MSG_DONTWAIT));
    EXPECT_EQ(0, iRead);
}

TEST_F(RtspEndToEnd, StopServingWithThreeClientsEndsTheirStreamsWithinTheWait)
{
    SServingGraph oGraph;
    ASSERT_EQ(OMX_ErrorNone, oGraph.Build(PickFreePort()));
    // Three clients, each playing until the stream ends: ffmpeg over TCP, ffmpeg over UDP, rtspsrc.
    CBackgroundCommand oTcp("ffmpeg -nostdin -v error -rtsp_transport tcp -i " + oGraph.Url() + " -f framecrc -", 90);
    CBackgroundCommand oUdp("ffmpeg -nostdin -v error -rtsp_transport udp -i " + oGraph.Url() + " -f framecrc -", 90);
    CBackgroundCommand oGst(RtspsrcCommand(oGraph.Url(), "tcp", 100000), 90);
    // Every client is decoding.
    const auto oEnd = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (std::chrono::steady_clock::now() < oEnd &&
           (CountFrameCrcLines(oTcp.Result().oOut) < 10 || CountFrameCrcLines(oUdp.Result().oOut) < 10 ||
            CountGstBuffers(oGst.Result().oOut) < 10))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GE(CountFrameCrcLines(oTcp.Result().oOut), 10u) << oTcp.Result().oErr;
    ASSERT_GE(CountFrameCrcLines(oUdp.Result().oOut), 10u) << oUdp.Result().oErr;
    ASSERT_GE(CountGstBuffers(oGst.Result().oOut), 10u) << oGst.Result().oErr;
    EXPECT_EQ(1, oGraph.oVideo.iCreated.load());

    CStdoutCapture oCapture;
    SetInfoMessageLevel(2);
    EXPECT_EQ(OMX_ErrorNone, oGraph.oServer.StopServing());
    SetInfoMessageLevel(0);
    const std::string oLog = oCapture.Stop();

    EXPECT_NE(std::string::npos, oLog.find("Sent EOS event on element RTSPVideoServer.fakesrc")) << oLog;
    EXPECT_NE(std::string::npos, oLog.find("Waiting for clients to disconnect...")) << oLog;
    EXPECT_NE(std::string::npos, oLog.find("Waiting for 7 seconds...")) << oLog;
    EXPECT_NE(std::string::npos, oLog.find("Pipeline deleted.")) << oLog;
    EXPECT_EQ(std::string::npos, oLog.find("pipeline still exists")) << oLog;
    EXPECT_EQ(std::string::npos, oLog.find("Error occured while sending EOS events")) << oLog;
    EXPECT_EQ(1, oGraph.oVideo.iDeleted.load());

    // End-of-stream reached the clients: each ends by itself, without an error.
    for (CBackgroundCommand* poClient : {&oTcp, &oUdp, &oGst})
    {
        EXPECT_TRUE(poClient->Wait(20));
        const SRunResult oResult = poClient->Result();
        EXPECT_EQ(0, oResult.iExitCode) << oResult.oErr;
    }
    oGraph.Teardown();
}

