// Hostile clients against the RTSP server on loopback: malformed, oversized and unfinished
// requests, floods of connections, wrong credentials. During every attack a viewer keeps decoding
// and a newcomer is answered; once the attackers have gone the server holds none of their
// connections, no more threads and (outside AddressSanitizer, whose quarantine keeps freed
// memory) no more memory; a stop during an attack completes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "ProcessResources.h"
#include "ServingGraph.h"
#include "gst-components/CRtspClientAdmission.h"

namespace
{
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Under a sanitizer the resident memory holds the sanitizer's own books, which grow with every
// thread and allocation (4.5 MB over two rounds under the race detector); leaks are the leak
// checker's business there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool local_bMeasureMemory = false;
#else
const bool local_bMeasureMemory = true;
#endif

// One attack: iConnections connections that each send oPayload (and, with bHalfClose, then end
// their side); the beginning of the first answer expected (empty: none is waited for), and
// whether the server then ends the connection by itself.
struct SAttack
{
    const char* szName;
    std::string oPayload;
    int iConnections;
    const char* szAnswer;
    bool bServerCloses;
    bool bHalfClose;
};

std::vector<SAttack> Attacks(const std::string& roUrl)
{
    const std::string oOptions = "OPTIONS " + roUrl + " RTSP/1.0\r\n";
    std::string oGarbage(4096, '\0');
    for (size_t i = 0; i < oGarbage.size(); ++i)
        oGarbage[i] = static_cast<char>((i * 7919u + 13u) % 251u);
    std::string oInterleaved = std::string("$\x00\x00\x10", 4) + std::string(16, 'x');
    oInterleaved += std::string("$\x01\xff\xff", 4) + std::string(65535, 'y');
    return {
        {"garbage bytes", oGarbage, 1, "", true, false},
        {"truncated request", "DESCRIBE " + roUrl + " RTSP/1.0\r\nCSe", 1, "", true, true},
        {"1 MB header line", oOptions + "CSeq: 1\r\nX-Long: " + std::string(1 << 20, 'a') + "\r\n\r\n", 1,
         "RTSP/1.0 200", false, false},
        {"huge Content-Length", oOptions + "CSeq: 1\r\nContent-Length: 99999999999999\r\n\r\n", 1, "RTSP/1.0 413",
         true, false},
        {"2 GB Content-Length", oOptions + "CSeq: 1\r\nContent-Length: 2000000000\r\n\r\nabc", 1, "RTSP/1.0 413",
         true, false},
        {"negative Content-Length", oOptions + "CSeq: 1\r\nContent-Length: -2\r\n\r\n", 1, "RTSP/1.0 400", true,
         false},
        {"CSeq not a number", oOptions + "CSeq: abc\r\n\r\n", 1, "RTSP/1.0 200", false, false},
        {"negative CSeq", oOptions + "CSeq: -5\r\n\r\n", 1, "RTSP/1.0 400", true, false},
        {"no CSeq", oOptions + "\r\n", 1, "RTSP/1.0 400", true, false},
        {"unknown method", "FROB " + roUrl + " RTSP/1.0\r\nCSeq: 1\r\n\r\n", 1, "RTSP/1.0 400", false, false},
        {"unknown path", "DESCRIBE " + roUrl + "/none RTSP/1.0\r\nCSeq: 1\r\n\r\n", 1, "RTSP/1.0 404", false, false},
        {"SETUP without DESCRIBE",
         "SETUP " + roUrl + "/stream=0 RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n", 1,
         "RTSP/1.0 200", false, false},
        {"PLAY of an unknown session", "PLAY " + roUrl + " RTSP/1.0\r\nCSeq: 1\r\nSession: 4711\r\n\r\n", 1,
         "RTSP/1.0 454", false, false},
        {"TEARDOWN of an unknown session", "TEARDOWN " + roUrl + " RTSP/1.0\r\nCSeq: 1\r\nSession: 4711\r\n\r\n", 1,
         "RTSP/1.0 454", false, false},
        {"interleaved data before any session", oInterleaved, 1, "", false, false},
        {"tunnel POST without its GET", "POST / HTTP/1.0\r\nx-sessioncookie: none\r\nContent-Length: 100\r\n\r\nT1BU", 1,
         "", false, false},
        {"slow loris", oOptions + "CSeq: 1\r\nUser-Agent: never-ending", 200, "", false, false},
        {"1000 connections at once", "", 1000, "", false, false},
    };
}

// A connection to the server on loopback, established (at most 5 s), or -1.
int ConnectTo(unsigned uiPort)
{
    const int iFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in oAddr{AF_INET, htons(static_cast<uint16_t>(uiPort)), {htonl(INADDR_LOOPBACK)}, {}};
    if (iFd >= 0 && connect(iFd, reinterpret_cast<sockaddr*>(&oAddr), sizeof(oAddr)) != 0 && errno != EINPROGRESS)
    {
        close(iFd);
        return -1;
    }
    return iFd;
}

// Once the connection is established (at most 5 s), roData sent, each part within 5 s; the server
// may end the connection before it has all.
bool SendAll(int iFd, const std::string& roData)
{
    pollfd oPoll{iFd, POLLOUT, 0};
    int iError = 0;
    socklen_t uiLength = sizeof(iError);
    const timeval oBound{5, 0};
    if (poll(&oPoll, 1, 5000) != 1 || getsockopt(iFd, SOL_SOCKET, SO_ERROR, &iError, &uiLength) != 0 || iError != 0 ||
        fcntl(iFd, F_SETFL, 0) != 0 || setsockopt(iFd, SOL_SOCKET, SO_SNDTIMEO, &oBound, sizeof(oBound)) != 0)
        return false;
    for (ssize_t iSent = 0, iAt = 0; iAt < static_cast<ssize_t>(roData.size()); iAt += iSent)
        if ((iSent = send(iFd, roData.data() + iAt, roData.size() - iAt, MSG_NOSIGNAL)) <= 0)
            return errno == EPIPE || errno == ECONNRESET;
    return true;
}

// What arrives within 5 s, until roAnswer is there and, with bUntilClosed, the server has ended the
// connection (rbClosed).
std::string ReadAnswer(int iFd, const std::string& roAnswer, bool bUntilClosed, bool& rbClosed)
{
    std::string oText;
    rbClosed = false;
    const auto oEnd = steady_clock::now() + std::chrono::seconds(5);
    while (!rbClosed && steady_clock::now() < oEnd &&
           (oText.find(roAnswer) == std::string::npos || bUntilClosed))
    {
        pollfd oPoll{iFd, POLLIN, 0};
        if (poll(&oPoll, 1, 50) != 1)
            continue;
        char abyData[4096];
        const ssize_t iRead = recv(iFd, abyData, sizeof(abyData), 0);
        if (iRead == 0 || (iRead < 0 && errno != EAGAIN))
            rbClosed = true;
        else if (iRead > 0)
            oText.append(abyData, static_cast<size_t>(iRead));
    }
    return oText;
}

// A newcomer's DESCRIBE is answered 200 (within the raw client's 10 s).
bool NewcomerAnswered(const SServingGraph& roGraph)
{
    CRawRtspClient oClient(roGraph.oUrl);
    return oClient.Connect() && oClient.Request("DESCRIBE", "Accept: application/sdp\r\n").rfind("RTSP/1.0 200 OK", 0) == 0;
}

// ffmpeg's framecrc lines so far, one per decoded frame (the header lines begin with '#'); waits,
// polling every 50 ms, until the decoder has gone beyond uiFrames.
size_t DecodedFrames(const CChildProcess& roViewer) { return Occurrences("\n" + roViewer.Out(), "\n0,"); }
bool DecodesBeyond(const CChildProcess& roViewer, size_t uiFrames)
{
    return Eventually([&] {
        std::this_thread::sleep_for(milliseconds(50));
        return DecodedFrames(roViewer) > uiFrames;
    });
}

std::string BasicCredentials(const std::string& roUserPassword)
{
    gchar* szEncoded = g_base64_encode(reinterpret_cast<const guchar*>(roUserPassword.data()), roUserPassword.size());
    const std::string oHeader = std::string("Authorization: Basic ") + szEncoded + "\r\n";
    g_free(szEncoded);
    return oHeader;
}
} // namespace

TEST(RtspHostile, AttacksLeaveTheViewerDecodingTheNewcomerAnsweredAndNothingBehind)
{
    // The floods hold a thousand connections of the test and up to as many of the server.
    rlimit oLimit{};
    getrlimit(RLIMIT_NOFILE, &oLimit);
    oLimit.rlim_cur = std::max(oLimit.rlim_cur, std::min<rlim_t>(oLimit.rlim_max, 4096));
    setrlimit(RLIMIT_NOFILE, &oLimit);
    SServingGraph oGraph;
    CChildProcess oViewer({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i", oGraph.oUrl, "-f", "framecrc", "-"}, 600);
    ASSERT_TRUE(DecodesBeyond(oViewer, 30));
    const long lThreads = CurrentResources().lThreads;
    long lResidentAfterFirstRound = 0;
    const int iRounds = local_bMeasureMemory ? 3 : 1;
    for (int iRound = 0; iRound < iRounds; ++iRound)
    {
        for (const SAttack& roAttack : Attacks(oGraph.oUrl))
        {
            SCOPED_TRACE(roAttack.szName);
            const long lFds = CurrentResources().lFds;
            const size_t uiFrames = DecodedFrames(oViewer);
            std::vector<int> aiAttackers;
            for (int i = 0; i < roAttack.iConnections; ++i)
                aiAttackers.push_back(ConnectTo(oGraph.uiPort));
            for (const int iFd : aiAttackers)
            {
                ASSERT_TRUE(iFd >= 0 && SendAll(iFd, roAttack.oPayload));
                if (roAttack.bHalfClose)
                    shutdown(iFd, SHUT_WR);
            }
            if (roAttack.szAnswer[0] != '\0' || roAttack.bServerCloses)
            {
                bool bClosed = false;
                const std::string oAnswer =
                    ReadAnswer(aiAttackers.front(), roAttack.szAnswer, roAttack.bServerCloses, bClosed);
                EXPECT_EQ(0u, oAnswer.find(roAttack.szAnswer)) << oAnswer.substr(0, 200);
                EXPECT_EQ(roAttack.bServerCloses, bClosed);
            }
            // While the attackers hold their connections: a newcomer is answered, and the server
            // keeps no more connections without a session than its bound (and the newcomer's).
            EXPECT_TRUE(NewcomerAnswered(oGraph));
            EXPECT_LE(CurrentResources().lFds, lFds + static_cast<long>(aiAttackers.size() + CRtspClientAdmission::s_uiMaxWaitingConnections) + 2);
            for (const int iFd : aiAttackers)
                close(iFd);
            EXPECT_TRUE(Eventually([&] { return CurrentResources().lFds <= lFds; }, std::chrono::seconds(10)))
                << CurrentResources().lFds << " descriptors, " << lFds << " before";
            EXPECT_TRUE(DecodesBeyond(oViewer, uiFrames + 30));
        }
        if (iRound == 0)
            lResidentAfterFirstRound = CurrentResources().lRssKb;
    }
    // GLib keeps up to two idle threads of its pool, which GStreamer's tasks come and go on.
    EXPECT_LE(CurrentResources().lThreads, lThreads + 2);
    EXPECT_TRUE(!local_bMeasureMemory || CurrentResources().lRssKb - lResidentAfterFirstRound < 4096)
        << CurrentResources().lRssKb << " KiB resident, " << lResidentAfterFirstRound << " KiB after the first round";

    // A stop in the middle of a slow-loris attack, with the viewer still there.
    std::vector<int> aiAttackers;
    for (int i = 0; i < 200; ++i)
        aiAttackers.push_back(ConnectTo(oGraph.uiPort));
    for (const int iFd : aiAttackers)
        EXPECT_TRUE(iFd >= 0 && SendAll(iFd, "OPTIONS " + oGraph.oUrl + " RTSP/1.0\r\n"));
    const auto oStopStart = steady_clock::now();
    oGraph.Teardown();
    const long lStopMs = std::chrono::duration_cast<milliseconds>(steady_clock::now() - oStopStart).count();
    EXPECT_LT(lStopMs, 20000);
    for (const int iFd : aiAttackers)
        close(iFd);
    EXPECT_TRUE(oViewer.Wait(20));
    EXPECT_EQ("", oViewer.Err());
}

TEST(RtspHostile, WithAuthenticationNoRequestReachesTheStreamWithoutTheRightCredentials)
{
    SServingGraph oGraph(true);
    const std::string oRight = BasicCredentials("happyuser:quietmapleriverstone");
    const std::vector<std::pair<const char*, std::string>> aoCredentials = {
        {"none", ""},
        {"wrong password", BasicCredentials("happyuser:wrong")},
        {"wrong user", BasicCredentials("someone:quietmapleriverstone")},
        {"password cut short", BasicCredentials("happyuser:quietmapleriverston")},
        {"password with more", BasicCredentials("happyuser:quietmapleriverstone!")},
        {"empty", "Authorization: Basic \r\n"},
        {"empty user and password", BasicCredentials(":")},
        {"no base64", "Authorization: Basic !!!!\r\n"},
        {"another scheme", "Authorization: Digest username=\"happyuser\", response=\"0\"\r\n"},
        {"oversized", BasicCredentials("happyuser:" + std::string(100000, 'p'))},
        {"oversized behind the right ones", oRight.substr(0, oRight.size() - 2) + std::string(8000, 'A') + "\r\n"},
    };
    // Each request with each wrong credential, on a connection of its own: refused. The
    // connections stay open to the end: the RTSP library ends every session a connection has named
    // once that connection closes, whatever it was answered.
    std::list<CRawRtspClient> aoIntruders;
    auto ExpectRefused = [&](const char* szMethod, const std::string& roSuffix, const std::string& roHeaders) {
        for (const auto& roCredentials : aoCredentials)
        {
            SCOPED_TRACE(std::string(roCredentials.first) + ", " + szMethod);
            CRawRtspClient& roClient = aoIntruders.emplace_back(oGraph.oUrl);
            ASSERT_TRUE(roClient.Connect());
            const std::string oAnswer = roClient.Request(szMethod, roHeaders + roCredentials.second, roSuffix);
            EXPECT_EQ(0u, oAnswer.find("RTSP/1.0 401 Unauthorized")) << oAnswer.substr(0, 200);
        }
    };
    const std::string oTransport = "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n";
    ExpectRefused("DESCRIBE", "", "Accept: application/sdp\r\n");
    ExpectRefused("SETUP", "/stream=0", oTransport);
    EXPECT_EQ(0, oGraph.oVideo.iCreated.load());

    // The user's own session, set up and not playing: requests that name it without the user's
    // credentials neither play, pause nor end it.
    CRawRtspClient oUser(oGraph.oUrl);
    ASSERT_TRUE(oUser.Connect());
    ASSERT_EQ(0u, oUser.Request("SETUP", oTransport + oRight, "/stream=0").find("RTSP/1.0 200 OK"));
    const std::string oSession = "Session: " + oUser.Session() + "\r\n";
    for (const char* szMethod : {"PLAY", "PAUSE", "GET_PARAMETER", "SET_PARAMETER", "TEARDOWN"})
        ExpectRefused(szMethod, "", oSession);
    pollfd oPoll{oUser.Fd(), POLLIN, 0};
    EXPECT_EQ(0, poll(&oPoll, 1, 500)) << "the user's session plays";
    EXPECT_EQ(0u, oUser.Request("PLAY", oRight).find("RTSP/1.0 200 OK"));
    EXPECT_EQ(1, poll(&oPoll, 1, 5000)) << "the user's session does not play";
    oUser.Close();
    aoIntruders.clear();

    // The right credentials, and the stream decodes.
    const SRunResult oAccepted = RunCommand("ffprobe -v error -rtsp_transport tcp -select_streams v:0 -count_frames "
                                            "-show_entries stream=nb_read_frames -of csv=p=0 -read_intervals %+#30 "
                                            "rtsp://happyuser:quietmapleriverstone@127.0.0.1:" +
                                                std::to_string(oGraph.uiPort) + "/Video",
                                            60);
    EXPECT_EQ(0, oAccepted.iExitCode) << oAccepted.oErr;
    EXPECT_EQ("30\n", oAccepted.oOut) << oAccepted.oErr;
}
