// End to end: the library started as a host starts it on the simulated platform, with real
// clients (ffprobe, ffmpeg over TCP and UDP, GStreamer's rtspsrc, a raw RTSP/RTP client) on
// loopback. Each scenario runs in a process of its own.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "AudioSignalCheck.h"
#include "Eventually.h"
#include "LibraryLog.h"
#include "PellixPlatform.h"
#include "PellixTestControl.h"
#include "RtspClients.h"
#include "TestPlatform.h"
#include "test-units/PellixServerTest/GStreamerEncodeServer.h"
#include "test-units/PellixServerTest/PellixServerTestEntry.h"

namespace
{
// Starts streaming; what it printed in roPrinted. The address, or "" when it failed.
std::string Start(std::string& roPrinted)
{
    char szAddress[128] = {0};
    roPrinted = Logged(0, [&] {
        if (!WaitPortFree(8554) || !StartStreaming(8000000, sizeof(szAddress), szAddress))
            szAddress[0] = 0;
    });
    return szAddress;
}

// The one video stream is H.264 of that size, and iFrames decoded pictures of it are all different
// (the pattern's bar moves, its counter counts). (The rate a client guesses from the pictures'
// times, which are those at which they reached the stream, depends on how busy the machine is:
// the timestamping rule is checked with the video stream itself.)
void ExpectMovingVideo(const std::string& roUrl, const std::string& roSize, int iFrames)
{
    std::string oError;
    std::vector<TStreamInfo> aoStreams = ProbeStreams(roUrl, oError);
    ASSERT_EQ(1u, aoStreams.size()) << oError;
    EXPECT_EQ("h264 " + roSize, aoStreams[0]["codec_name"] + " " + aoStreams[0]["width"] + "x" + aoStreams[0]["height"]);
    const SDecodeResult oDecoded = DecodeWithFfmpeg(roUrl, "-frames:v " + std::to_string(iFrames));
    EXPECT_EQ("", oDecoded.oRun.oErr);
    EXPECT_EQ(static_cast<size_t>(iFrames), oDecoded.FramesOf(0));
    EXPECT_EQ(static_cast<size_t>(iFrames), oDecoded.DistinctDigestsOf(0));
}

// A decoded 1920 x 1080 picture stands as the input drew it: colour bars over the upper two
// thirds (white on the left), the grey ramp below them (dark on the left). A frame whose two
// fields were left one after the other would show the ramp at line 400 and the bars at line 900.
void ExpectPictureGeometry(const std::string& roUrl)
{
    std::string oError;
    const std::string oFrames = GrabRawFrames(roUrl, 2, "gray", oError);
    ASSERT_EQ(2u * 1920 * 1080, oFrames.size()) << oError;
    std::string oShades;
    for (unsigned uiLine : {100, 400, 700, 760, 900, 1060})
    {
        std::string oSamples = oFrames.substr(1920 * (1080 + uiLine) + 20, 200);
        std::sort(oSamples.begin(), oSamples.end(), [](char c1, char c2) { return uint8_t(c1) < uint8_t(c2); });
        oShades += uint8_t(oSamples[100]) > 200 ? "bright " : uint8_t(oSamples[100]) < 80 ? "dark " : "grey ";
    }
    EXPECT_EQ("bright bright bright dark dark dark ", oShades);
}

void ExpectStoppedAndEmpty()
{
    EXPECT_TRUE(StopStreaming());
    EXPECT_FALSE(IsStreaming());
    EXPECT_EQ(nullptr, g_poServer);
    EXPECT_EQ(0u, PellixPlatform_LiveHandleCount());
    EXPECT_TRUE(CanBindPort(8554));
}
} // namespace

TEST(ServerEndToEnd, Input1080p60IsCapturedShownAndServedToAClient)
{
    PELLIX_RUN_IN_OWN_PROCESS(150);
    CTestPlatform oPlatform("1920x1080p60");
    std::string oPrinted;
    const std::string oUrl = Start(oPrinted);
    ASSERT_EQ("rtsp://127.0.0.1:8554/Video1920x1080@60fps", oUrl) << oPrinted;
    EXPECT_TRUE(Has(oPrinted, "Capture video mode: 1920x1080@60fps, Progressive.\nMonitor: \"PELLIX HD60\", 1920x1080@60Hz\n")) << oPrinted;
    EXPECT_TRUE(Eventually([] { return IsStreaming(); }));
    const auto Shown = [] { return PellixTest_GetCounter("OMX.TI.VPSSM3.VFDC", PellixCounter_FramesShown); };
    const unsigned long long uiShown = Shown();
    EXPECT_TRUE(Eventually([&] { return Shown() >= uiShown + 120; }));
    ExpectMovingVideo(oUrl, "1920x1080", 60);
    ExpectPictureGeometry(oUrl);
    EXPECT_TRUE(IsStreaming());
    ExpectStoppedAndEmpty();
}

TEST(ServerEndToEnd, ClientsShareOnePipelineJoinAtAKeyFrameAndEndWithTheStop)
{
    PELLIX_RUN_IN_OWN_PROCESS(170);
    CTestPlatform oPlatform("640x480p60");
    std::string oPrinted;
    const std::string oUrl = Start(oPrinted);
    ASSERT_EQ("rtsp://127.0.0.1:8554/Video640x480@60fps", oUrl) << oPrinted;
    RTSPVideoServerComponent& roVideo = g_poServer->m_oRTSPVideoServerComponent;
    CTempDir oDir;
    ASSERT_TRUE(roVideo.CreateOutFile((oDir.Path() / "copy.h264").c_str()));
    std::string oDescribe;
    std::string oLateJoin;
    MUINT64 auiStatistics[5] = {0};  // elapsed, bits, frames, bits and frames of the last second
    std::vector<std::unique_ptr<CChildProcess>> apoClients;
    const auto Ffmpeg = [&](const char* szTransport) {
        return std::vector<std::string>{"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", szTransport, "-i", oUrl, "-f", "framemd5", "-"};
    };
    // Three clients that play until the stream ends: ffmpeg over TCP and over UDP, and rtspsrc.
    const std::string oLog = Logged(2, [&] {
        apoClients.push_back(std::make_unique<CChildProcess>(Ffmpeg("tcp"), 150));
        apoClients.push_back(std::make_unique<CChildProcess>(Ffmpeg("udp"), 150));
        apoClients.push_back(std::make_unique<CChildProcess>(std::vector<std::string>{"sh", "-c", RtspsrcCommand(oUrl, "tcp", 100000)}, 150));
        Eventually([&] {
            return CountOccurrences(apoClients[0]->Out(), " 460800, ") >= 30 && CountOccurrences(apoClients[1]->Out(), " 460800, ") >= 30 &&
                   CountRtspsrcPictures(apoClients[2]->Out()) >= 30;
        }, std::chrono::seconds(60));
        CRawRtspClient oRaw(oUrl);
        oDescribe = oRaw.Connect() ? oRaw.Request("DESCRIBE") : "";
        oRaw.Close();
        // A client joining between two key frames (one every 90 pictures) of the running stream.
        oLateJoin = RunCommand("ffprobe -v error -rtsp_transport tcp -select_streams v:0 -show_entries frame=key_frame,pict_type "
                               "-of csv=p=0 -read_intervals %+#150 " + oUrl, 60).oOut;
        roVideo.GetStatistics(auiStatistics[0], auiStatistics[1], auiStatistics[2], auiStatistics[3], auiStatistics[4]);
        StopStreaming();
    });
    // One pipeline for all; at the stop, end of stream on its source, the clients leave within
    // the wait and the pipeline goes.
    EXPECT_EQ(1u, CountOccurrences(oLog, "Pipeline created.\n")) << oLog;
    for (const char* szLine : {"Sent EOS event on element RTSPVideoServer.fakesrc\n", "Waiting for clients to disconnect...\n",
                               "Waiting for 7 seconds...\n", "Pipeline deleted.\n"})
        EXPECT_TRUE(Has(oLog, szLine)) << szLine << " in\n" << oLog;
    EXPECT_FALSE(Has(oLog, "pipeline still exists") || Has(oLog, "Error occured while sending EOS events")) << oLog;
    // (rtspsrc, shutting down after the end of the stream, may find the connection closed
    // already; gst-launch then reports the PAUSE it could not send.)
    for (auto& rpoClient : apoClients)
        EXPECT_TRUE(rpoClient->Wait(30) && (rpoClient->ExitCode() == 0 || Has(rpoClient->Out(), "Got EOS from element"))) << rpoClient->Err();
    EXPECT_EQ("", apoClients[0]->Err());
    EXPECT_TRUE(Has(apoClients[2]->Out(), "video/x-raw, format=(string)I420, width=(int)640, height=(int)480"));
    // The description: H.264 at 96 with the encoder's parameter sets (an SPS and a PPS).
    EXPECT_TRUE(Has(oDescribe, "a=rtpmap:96 H264/90000") && Has(oDescribe, "a=control:stream=0")) << oDescribe;
    const size_t uiSets = oDescribe.find("sprop-parameter-sets=") + 21;
    std::istringstream oUnits(oDescribe.substr(uiSets, oDescribe.find_first_of(";\r", uiSets) - uiSets));
    std::string oTypes;
    for (std::string oUnit; std::getline(oUnits, oUnit, ',');)
    {
        gsize uiLength = 0;
        guchar* pbyUnit = g_base64_decode(oUnit.c_str(), &uiLength);
        oTypes += std::to_string(uiLength > 0 ? pbyUnit[0] & 0x1F : 0) + " ";
        g_free(pbyUnit);
    }
    EXPECT_EQ("7 8 ", oTypes) << oDescribe;
    // The late client saw nothing before a key frame, and the next one 90 pictures later.
    ASSERT_GE(oLateJoin.size(), 91u * 4) << oLateJoin;
    EXPECT_EQ(0u, oLateJoin.find("1,I\n")) << oLateJoin;
    EXPECT_EQ("1,I\n", oLateJoin.substr(90 * 4, 4)) << oLateJoin;
    // Statistics of the delivered stream (60 pictures a second), and its raw copy, which decodes.
    EXPECT_TRUE(auiStatistics[0] > 1000000 && auiStatistics[2] >= 60 && auiStatistics[1] > auiStatistics[2] * 8);
    EXPECT_TRUE(auiStatistics[4] > 20 && auiStatistics[4] <= 70) << auiStatistics[4];
    const SRunResult oCopy = RunCommand("ffmpeg -nostdin -v error -f h264 -i " + (oDir.Path() / "copy.h264").string() + " -f framecrc -", 60);
    EXPECT_EQ("", oCopy.oErr);
    EXPECT_GE(CountOccurrences(oCopy.oOut, " 460800, "), auiStatistics[2]);
    EXPECT_EQ(0u, PellixPlatform_LiveHandleCount());
    EXPECT_TRUE(CanBindPort(8554));
}

TEST(ServerEndToEnd, WithoutSignalTheDefaultSourceIsServedWithItsMarkToClientsWithCredentialsAndStopsPastADeafClient)
{
    PELLIX_RUN_IN_OWN_PROCESS(150);
    CTestPlatform oPlatform("none");
    std::string oPrinted;
    const std::string oUrl = Start(oPrinted);
    ASSERT_EQ("rtsp://127.0.0.1:8554/Video1024x768@60fps", oUrl) << oPrinted;
    EXPECT_TRUE(Has(oPrinted, "Cannot capture video: Put default bitmap.\n") && !Has(oPrinted, "Capture video mode")) << oPrinted;
    EXPECT_FALSE(g_poServer->m_bCapture);
    EXPECT_TRUE(Eventually([] { return IsStreaming(); }));
    // The mark: 96 x 32 black pixels at x 32..127 on lines 0..31, that is chroma samples 16..63 on
    // chroma lines 0..15, neutral; the rest of the default picture is not.
    std::string oError;
    const std::string oFrames = GrabRawFrames(oUrl, 3, "yuv420p", oError);
    const size_t uiFrameBytes = 1024 * 768 * 3 / 2;
    ASSERT_EQ(3 * uiFrameBytes, oFrames.size()) << oError;
    const auto Average = [&](size_t uiPlane, unsigned uiWidth, unsigned x0, unsigned x1, unsigned y0, unsigned y1) {
        double dSum = 0;
        for (unsigned y = y0; y < y1; ++y)
            for (unsigned x = x0; x < x1; ++x)
                dSum += uint8_t(oFrames[uiPlane + y * uiWidth + x]);
        return dSum / ((x1 - x0) * (y1 - y0));
    };
    for (size_t uiFrame = 0; uiFrame < 3 * uiFrameBytes; uiFrame += uiFrameBytes)
    {
        EXPECT_LE(Average(uiFrame, 1024, 32, 128, 0, 32), 20.0);
        for (size_t uiChroma : {uiFrame + 1024 * 768, uiFrame + 1024 * 768 + 512 * 384})
            EXPECT_TRUE(std::abs(128.0 - Average(uiChroma, 512, 17, 63, 1, 15)) < 6 && std::abs(128.0 - Average(uiChroma, 512, 0, 14, 0, 16)) > 40 &&
                        std::abs(128.0 - Average(uiChroma, 512, 66, 200, 0, 16)) > 40 && std::abs(128.0 - Average(uiChroma, 512, 16, 64, 18, 100)) > 40);
    }
    ExpectMovingVideo(oUrl, "1024x768", 1);  // a still picture
    // Served again with authentication: only the user with its credentials plays.
    ASSERT_EQ(OMX_ErrorNone, g_poServer->m_oRTSPServer.StartServing(true));
    const SDecodeResult oRefused = DecodeWithFfmpeg(oUrl, "-frames:v 10");
    EXPECT_TRUE(oRefused.oRun.iExitCode != 0 && Has(oRefused.oRun.oErr, "401") && oRefused.aoFrames.empty()) << oRefused.oRun.oErr;
    EXPECT_TRUE(DecodeWithFfmpeg("rtsp://happyuser:wrong@127.0.0.1:8554/Video1024x768@60fps", "-frames:v 10").aoFrames.empty());
    EXPECT_EQ(30u, DecodeWithFfmpeg("rtsp://happyuser:quietmapleriverstone@127.0.0.1:8554/Video1024x768@60fps", "-frames:v 30").FramesOf(0));
    ASSERT_EQ(OMX_ErrorNone, g_poServer->m_oRTSPServer.StartServing(false));
    // A client that plays, then never reads nor answers: the stop counts the wait for it down,
    // then closes its connection, and the media goes with it.
    CRawRtspClient oDeaf(oUrl);
    ASSERT_TRUE(oDeaf.Play());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    bool bStopped = false;
    const std::string oLog = Logged(2, [&] { bStopped = StopStreaming(); });
    EXPECT_TRUE(bStopped);
    for (int iSecond = 7; iSecond >= 1; --iSecond)
        EXPECT_TRUE(Has(oLog, "Waiting for " + std::to_string(iSecond) + " seconds...\n")) << oLog;
    for (const char* szLine : {"Error while sending EOS event, pipeline still exists after 7 seconds\n",
                               "Error occured while sending EOS events\n", "Main loop thread join\n"})
        EXPECT_TRUE(Has(oLog, szLine)) << szLine;
    char acData[65536];
    EXPECT_TRUE(Eventually([&] { return recv(oDeaf.Fd(), acData, sizeof(acData), MSG_DONTWAIT) == 0; }));
    EXPECT_EQ(0u, PellixPlatform_LiveHandleCount());
    EXPECT_TRUE(CanBindPort(8554));
}

namespace
{
// What the host's callback was told, and whether from the test's own thread.
std::mutex local_oModeMutex;
std::string local_oModeChanges;
const std::thread::id local_oHostThread = std::this_thread::get_id();

void HostModeCallback(int iDetected, unsigned uiWidth, unsigned uiHeight, unsigned uiFrameRate, int iInterlaced, void*)
{
    std::lock_guard<std::mutex> oLock(local_oModeMutex);
    local_oModeChanges += iDetected ? std::to_string(uiWidth) + "x" + std::to_string(uiHeight) + "@" + std::to_string(uiFrameRate) +
                                          (iInterlaced ? "i" : "p")
                                    : "none";
    local_oModeChanges += std::this_thread::get_id() == local_oHostThread ? " on the host's thread\n" : "\n";
}

std::string ModeChanges()
{
    std::lock_guard<std::mutex> oLock(local_oModeMutex);
    return local_oModeChanges;
}
} // namespace

TEST(ServerEndToEnd, Input1080i60IsServedDeinterlacedAndModeChangesReachTheHostsCallbackWithoutRebuilding)
{
    PELLIX_RUN_IN_OWN_PROCESS(150);
    CTestPlatform oPlatform("1920x1080i60");
    SetVideoModeChangeCallback(&HostModeCallback);
    std::string oPrinted;
    const std::string oUrl = Start(oPrinted);
    ASSERT_EQ("rtsp://127.0.0.1:8554/Video1920x1080@30fps", oUrl) << oPrinted;
    EXPECT_TRUE(Has(oPrinted, "Capture video mode: 1920x1080@30fps, Interlaced.\n")) << oPrinted;
    ExpectMovingVideo(oUrl, "1920x1080", 30);
    ExpectPictureGeometry(oUrl);
    const GStreamerEncodeServer* const poServer = g_poServer;
    EXPECT_EQ(6u, PellixPlatform_LiveHandleCount());  // capture, receiver, deinterlacer, display and its control, encoder
    // An unchanged input is no change; each change reaches the callback once, from the capture's
    // polling thread; the graph stays as it was built, nothing is printed as at a start.
    const std::string oMeanwhile = Logged(0, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        for (const char* szSignal : {"1280x720p60", "none", "1920x1080p60"})
        {
            const size_t uiBefore = ModeChanges().size();
            PellixTest_SetSimulatedInput(szSignal);
            Eventually([&] { return ModeChanges().size() > uiBefore; });
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        }
    });
    EXPECT_EQ("1280x720@60p\nnone\n1920x1080@60p\n", ModeChanges());
    EXPECT_FALSE(Has(oMeanwhile, "Capture video mode") || Has(oMeanwhile, "Monitor:")) << oMeanwhile;
    EXPECT_TRUE(poServer == g_poServer && g_poServer->m_bCapture);
    EXPECT_EQ(6u, PellixPlatform_LiveHandleCount());
    CRawRtspClient oClient(oUrl);
    const std::string oDescribe = oClient.Connect() ? oClient.Request("DESCRIBE") : "";
    EXPECT_TRUE(IsOk(oDescribe) && Has(oDescribe, "m=video 0 RTP/AVP 96")) << oDescribe;
    oClient.Close();
    ExpectStoppedAndEmpty();
}

namespace
{
// The capture's signal, 997 Hz at half scale left and 1499 Hz at a quarter right, in the decoded
// audio, measured half a second at a time (a busy machine may hold the capture and leave gaps in
// the audio, and a client ends its time-bounded run early after one; the rest is the signal).
void ExpectTheSignal(const std::string& roPcm)
{
    const std::vector<int16_t> aiSamples = PcmSamples(roPcm);
    std::string oWindows;
    unsigned uiSignal = 0;
    for (size_t uiFrame = 0; uiFrame + 24000 <= aiSamples.size() / 2; uiFrame += 24000)
    {
        const std::vector<int16_t> aiWindow(aiSamples.begin() + 2 * uiFrame, aiSamples.begin() + 2 * (uiFrame + 24000));
        const SToneMeasure oLeft = MeasureTone(aiWindow, 2, 0, 48000, 0);
        const SToneMeasure oRight = MeasureTone(aiWindow, 2, 1, 48000, 0);
        uiSignal += std::abs(oLeft.dFrequency - 997) <= 2 && std::abs(oRight.dFrequency - 1499) <= 2 &&
                    std::abs(oLeft.dAmplitude / 16384 - 1) < 0.03 && std::abs(oRight.dAmplitude / 8192 - 1) < 0.03;
        oWindows += std::to_string(int(oLeft.dFrequency)) + " Hz " + std::to_string(int(oLeft.dAmplitude)) + ", " +
                    std::to_string(int(oRight.dFrequency)) + " Hz " + std::to_string(int(oRight.dAmplitude)) + "\n";
    }
    EXPECT_GE(uiSignal, 1u) << oWindows;
}
} // namespace

TEST(ServerEndToEnd, AudioIsThePayloadBeforeTheVideoEachFrameRawInOrderBothDecodeAndTheVolumeIsSet)
{
    PELLIX_RUN_IN_OWN_PROCESS(170);
    CTestPlatform oPlatform("640x480p60");
    ActivateAudioServer(1);
    std::string oPrinted;
    const std::string oUrl = Start(oPrinted);
    ASSERT_EQ("rtsp://127.0.0.1:8554/Video640x480@60fps_audio", oUrl) << oPrinted;
    ASSERT_NE(nullptr, g_poServer->m_poAudio);
    // A client over UDP: the media as it learns it, audio first (pay0, 96, stream 0), video second
    // (pay1, 97, stream 1); one raw AAC frame a packet (no ADTS header), numbered and stamped in
    // order, the first within a second of the play.
    CRawRtspClient oClient(oUrl);
    ASSERT_TRUE(oClient.Play(2, true));
    const auto oPlayed = std::chrono::steady_clock::now();
    std::string oPacket = oClient.NextPacket(10000);
    EXPECT_LT(std::chrono::steady_clock::now() - oPlayed, std::chrono::seconds(1));
    const std::string& roSdp = oClient.Sdp();
    const size_t uiVideo = roSdp.find("m=video 0 RTP/AVP 97\r\n");
    for (const char* szLine : {"m=audio 0 RTP/AVP 96\r\n", "a=rtpmap:96 MP4A-LATM/48000\r\n", "a=control:stream=0\r\n", "config=40002320"})
        EXPECT_LT(roSdp.find(szLine), uiVideo) << szLine << " in\n" << roSdp;
    EXPECT_TRUE(Has(roSdp.substr(uiVideo), "a=rtpmap:97 H264/90000\r\n") && Has(roSdp.substr(uiVideo), "a=control:stream=1\r\n")) << roSdp;
    unsigned uiLastTime = 0;
    unsigned uiLastSequence = 0;
    unsigned uiFrameSteps = 0;
    for (unsigned i = 0; i < 100; ++i, oPacket = oClient.NextPacket(5000))
    {
        const auto* pbyPacket = reinterpret_cast<const uint8_t*>(oPacket.data());
        ASSERT_GE(oPacket.size(), 16u);
        EXPECT_EQ(0xE0, pbyPacket[1]) << i;  // marker, payload type 96
        const unsigned uiSequence = pbyPacket[2] << 8 | pbyPacket[3];
        const unsigned uiTime = pbyPacket[4] << 24 | pbyPacket[5] << 16 | pbyPacket[6] << 8 | pbyPacket[7];
        EXPECT_TRUE(i == 0 || uiSequence == ((uiLastSequence + 1) & 0xFFFF)) << i;
        // 1024 samples a frame: the times advance by a frame's length (rounded to the next sample
        // at times), or further after a gap in the audio (a busy machine may hold the capture).
        EXPECT_TRUE(i == 0 || uiTime - uiLastTime >= 1023) << i << ": " << uiTime - uiLastTime;
        uiFrameSteps += i > 0 && uiTime - uiLastTime - 1023 <= 2 ? 1 : 0;
        uiLastTime = uiTime;
        uiLastSequence = uiSequence;
        // LATM: the frame's length (bytes of 255 and one below), then the frame, no ADTS header.
        size_t uiAt = 12;
        size_t uiLength = 0;
        while (uiAt < oPacket.size() && pbyPacket[uiAt] == 255)
            uiLength += pbyPacket[uiAt++];
        uiLength += pbyPacket[uiAt++];
        EXPECT_EQ(oPacket.size(), uiAt + uiLength) << i;
        EXPECT_FALSE(pbyPacket[uiAt] == 0xFF && (pbyPacket[uiAt + 1] & 0xF6) == 0xF0) << i;
    }
    EXPECT_GT(uiFrameSteps, 50u);
    oClient.Close();
    std::string oError;
    std::vector<TStreamInfo> aoStreams = ProbeStreams(oUrl, oError);
    ASSERT_EQ(2u, aoStreams.size()) << oError;
    EXPECT_EQ("aac LC 48000 2", aoStreams[0]["codec_name"] + " " + aoStreams[0]["profile"] + " " + aoStreams[0]["sample_rate"] + " " + aoStreams[0]["channels"]);
    EXPECT_EQ("h264 640", aoStreams[1]["codec_name"] + " " + aoStreams[1]["width"]);
    // ffmpeg and rtspsrc each decode both: the capture's signal and moving pictures.
    CTempDir oDir;
    const std::string oPcm = (oDir.Path() / "audio.raw").string();
    const SRunResult oFfmpeg = RunCommand("ffmpeg -nostdin -v error -rtsp_transport tcp -i " + oUrl + " -map 0:a -t 2.5 -f s16le -ac 2 -ar 48000 " +
                                              oPcm + " -map 0:v -t 2.5 -f framemd5 -", 60);
    EXPECT_EQ("", oFfmpeg.oErr);
    EXPECT_GE(CountOccurrences(oFfmpeg.oOut, " 460800, "), 60u);
    ExpectTheSignal(oDir.Read("audio.raw"));
    // rtspsrc within playbin, which links the streams' pads itself. (gst-launch linking two
    // branches to rtspsrc's pads through caps filters may link a pad to the other branch's filter
    // and unlink it again: that stream stops there for good, and the other stalls in preroll.)
    const SRunResult oGst = RunCommand("gst-launch-1.0 -e -v playbin uri=" + oUrl + " audio-sink=\"audioconvert ! "
                                       "audio/x-raw,format=S16LE,channels=2,rate=48000 ! identity eos-after=118 ! filesink location=" +
                                       oPcm + "\" video-sink=\"identity eos-after=151 silent=false ! fakesink\"", 60);
    EXPECT_TRUE(oGst.iExitCode == 0 || Has(oGst.oOut, "Got EOS from element")) << oGst.oErr << oGst.oOut.substr(oGst.oOut.size() > 4000 ? oGst.oOut.size() - 4000 : 0);
    EXPECT_GE(CountOccurrences(oGst.oOut, "GstIdentity:identity1: last-message = chain"), 90u);
    ExpectTheSignal(oDir.Read("audio.raw"));
    // The local playback's volume control (analog output, 0..255), one value per channel.
    for (const auto& roVolume : std::vector<std::pair<unsigned, const char*>>{{50, "127 127"}, {100, "255 255"}, {0, "0 0"}})
    {
        EXPECT_TRUE(SetEncoderPlaybackVolume(roVolume.first));
        std::istringstream oValues(oPlatform.AlsaFile("analog_volume"));
        std::string oLeft;
        std::string oRight;
        oValues >> oLeft >> oRight;
        EXPECT_EQ(roVolume.second, oLeft + " " + oRight);
    }
    ExpectStoppedAndEmpty();
}
