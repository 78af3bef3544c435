// Whole jobs that run without a failure: downloads and uploads of several files against
// vsftpd and pyftpdlib, with and without wildcards, ASCII and image, with the sources
// removed; a "Type" out of range; and listings whose names try to leave the destination.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>

#include "tests/e2e/AgentRun.h"
#include "tests/e2e/TransferFixtures.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RealFtpServers.h"
#include "tests/support/ScriptedFtpServer.h"
#include "tests/support/Watchdog.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

constexpr const char* kPortPattern = R"(PORT 127,0,0,1,\d+,\d+)";

// The scripted server's side of the login as "u" with the password "p".
ScriptedFtpServer& ScriptLogin(ScriptedFtpServer& server) {
  return server.Reply("220 Ready\r\n")
      .Expect("USER u").Reply("331 Password required\r\n")
      .Expect("PASS p").Reply("230 Logged in\r\n");
}

ScriptedFtpServer& ScriptQuit(ScriptedFtpServer& server) {
  return server.Expect("QUIT").Reply("221 Bye\r\n").ExpectClose();
}

// A listing of `mask` that sends `lines`.
ScriptedFtpServer& ScriptList(ScriptedFtpServer& server, const std::string& mask, const std::string& lines) {
  return server.ExpectMatch(kPortPattern).Reply("200 OK\r\n")
      .Expect("LIST " + mask).Reply("150 Listing\r\n").SendData(lines).Reply("226 Done\r\n");
}

// A download in image type of `name`, whose content is `data`.
ScriptedFtpServer& ScriptImageRetr(ScriptedFtpServer& server, const std::string& name, const std::string& data) {
  return server.Expect("TYPE I").Reply("200 OK\r\n")
      .ExpectMatch(kPortPattern).Reply("200 OK\r\n")
      .Expect("RETR " + name).Reply("150 Sending\r\n").SendData(data).Reply("226 Done\r\n");
}

// The last "TYPE" command sent before the file's header line of the transfer loop.
void ExpectTypeBefore(const std::vector<std::string>& lines, const std::string& header, const std::string& type) {
  const std::optional<size_t> at = FindLine(lines, header);
  ASSERT_TRUE(at) << "no line " << header;
  const auto sent = std::find_if(lines.rbegin() + static_cast<std::ptrdiff_t>(lines.size() - *at), lines.rend(),
                                 [](const std::string& line) { return line.starts_with(Stamped("TYPE ")); });
  ASSERT_NE(sent, lines.rend()) << "no TYPE before " << header;
  EXPECT_EQ(*sent, Stamped(type)) << "before " << header;
}

// The file's source was removed, and only after the server confirmed its transfer.
void ExpectRemovedAfterConfirmation(const std::vector<std::string>& lines, const std::string& removal) {
  const std::optional<size_t> at = FindLine(lines, removal);
  ASSERT_TRUE(at) << "no line " << removal;
  EXPECT_THAT(LineBefore(lines, *at), testing::StartsWith(Stamped("226 "))) << "before " << removal;
}

// vsftpd expands "LIST *.txt"; each entry's files come from its own folder: the entry
// without a folder lists and fetches in the login folder, also after the others' /in.
TEST(TransferJob, DownloadsWildcardsAndRemotePathsFromVsftpdAndRemovesTheSources) {
  Watchdog watchdog;
  TempDir remote;
  const std::string text1 = "alpha\r\nbeta\r\n", text2 = "gamma\n";
  const std::string readme = RandomBytes(1234, 1), d1 = RandomBytes(300'000, 2), d2 = RandomBytes(70'001, 3);
  PutFile(remote.File("in/t1.txt"), text1);
  PutFile(remote.File("in/t2.txt"), text2);
  PutFile(remote.File("in/README"), readme);
  PutFile(remote.File("d1.bin"), d1);
  PutFile(remote.File("d2.bin"), d2);
  PutFile(remote.File("in/d3.bin"), "not in the login folder");
  PutFile(remote.File("in/keep.dat"), "not asked for");
  VsftpdServer vsftpd(remote.Path());
  START_SERVER_OR_SKIP(vsftpd);

  AgentRun agent;
  const std::string text = agent.File("text"), plain = agent.File("plain"), binary = agent.File("binary");
  for (const std::string& folder : {text, plain, binary}) fs::create_directories(folder);
  JobText job;
  job.Server(vsftpd.Port(), kTestUser, kTestPassword).Set("FTP", "Remove Source", 1);
  AddFiles(job, 0,
           {
               {true, "/in/*.txt", text},  // a remote path and a wildcard, ASCII
               {false, "/in/README", plain},  // a remote path, a name the listing's filter never matches
               {false, "d?.bin", binary},  // a wildcard in the login folder
           });
  agent.Start({agent.WriteJob(job)});
  ASSERT_TRUE(agent.WaitExit(30s));

  // vsftpd sends ASCII files as they are stored; their CR LF line ends arrive as LF.
  EXPECT_TRUE(HoldsBytes(text + "/t1.txt", "alpha\nbeta\n"));
  EXPECT_TRUE(HoldsBytes(text + "/t2.txt", text2));
  EXPECT_TRUE(HoldsBytes(plain + "/README", readme));
  EXPECT_TRUE(HoldsBytes(binary + "/d1.bin", d1));
  EXPECT_TRUE(HoldsBytes(binary + "/d2.bin", d2));
  EXPECT_THAT(NamesIn(remote.File("in")), ElementsAre("d3.bin", "keep.dat"));
  EXPECT_THAT(NamesIn(binary), ElementsAre("d1.bin", "d2.bin"));

  const std::vector<std::string> lines = WithoutDateTime(agent.LogLines());
  EXPECT_EQ(CountLinesStartingWith(lines, "Download [TRANSFER]: *** Failed"), 0u) << agent.LogBytes();
  EXPECT_THAT(lines, testing::Contains("Debug: Remote Dir = /in")) << "only the entry without a wildcard logs it";
  EXPECT_EQ(CountLinesStartingWith(lines, "Debug: Remote Dir = "), 1u);
  // Not listed: attempted all the same, with the size row "0".
  EXPECT_THAT(lines, testing::Contains("Download [TRANSFER]: README -> " + plain + "/README (0 bytes)"));
  ExpectTypeBefore(lines, "Download [TRANSFER]: t1.txt -> " + text + "/t1.txt (13 bytes)", "TYPE A");
  ExpectTypeBefore(lines, "Download [TRANSFER]: t2.txt -> " + text + "/t2.txt (6 bytes)", "TYPE A");
  ExpectTypeBefore(lines, "Download [TRANSFER]: d1.bin -> " + binary + "/d1.bin (300000 bytes)", "TYPE I");
  ExpectTypeBefore(lines, "Download [TRANSFER]: d2.bin -> " + binary + "/d2.bin (70001 bytes)", "TYPE I");
  for (const char* name : {"t1.txt", "t2.txt", "README", "d1.bin", "d2.bin"})
    ExpectRemovedAfterConfirmation(lines, std::string("Remove remote source file [TRANSFER]: ") + name);
  EXPECT_EQ(lines.back(), Stamped("Disconnected !"));
  EXPECT_THAT(agent.JobFolderNames(), IsEmpty());
}

// pyftpdlib sends text with CR LF line ends under "TYPE A", which arrive as LF again;
// without "Remove Source" the sources stay.
TEST(TransferJob, DownloadsAsciiAndImageFilesFromPyftpdlibAndKeepsTheSources) {
  Watchdog watchdog;
  TempDir remote;
  const std::string notes = "x\ny\n", picture = RandomBytes(200'000, 4);
  PutFile(remote.File("sub/notes.txt"), notes);
  PutFile(remote.File("sub/pic.bin"), picture);
  PyftpdlibServer pyftpdlib(remote.Path());
  START_SERVER_OR_SKIP(pyftpdlib);

  AgentRun agent;
  const std::string dest = agent.File("in");
  fs::create_directories(dest);
  JobText job;
  job.Server(pyftpdlib.Port(), kTestUser, kTestPassword);
  AddFiles(job, 0, {{true, "/sub/notes.txt", dest}, {false, "/sub/pic.bin", dest}});
  agent.Start({agent.WriteJob(job)});
  ASSERT_TRUE(agent.WaitExit(30s));

  EXPECT_TRUE(HoldsBytes(dest + "/notes.txt", notes));
  EXPECT_TRUE(HoldsBytes(dest + "/pic.bin", picture));
  EXPECT_TRUE(HoldsBytes(remote.File("sub/notes.txt"), notes));
  EXPECT_TRUE(HoldsBytes(remote.File("sub/pic.bin"), picture));
  const std::vector<std::string> lines = WithoutDateTime(agent.LogLines());
  ExpectTypeBefore(lines, "Download [TRANSFER]: notes.txt -> " + dest + "/notes.txt (4 bytes)", "TYPE A");
  EXPECT_EQ(CountLines(lines, "Debug: Remote Dir = /sub"), 2u);
  EXPECT_EQ(CountLinesStartingWith(lines, "Remove remote source file"), 0u);
  EXPECT_THAT(agent.JobFolderNames(), IsEmpty());
}

// An upload job of a local mask (a hidden file and a folder that match are left alone), a
// plain path and an empty file, into one remote folder, each source removed once sent.
// The text files go in ASCII type with CR LF line ends; `crLfStored`: the server keeps them.
void RunUploadJob(RealFtpServer& server, const std::string& root, bool crLfStored) {
  AgentRun agent;
  const std::string out = agent.File("out");
  const std::string a = "one\ntwo\n", b = "three\n", single = RandomBytes(500'000, 5);
  PutFile(out + "/a.txt", a);
  PutFile(out + "/b.txt", b);
  PutFile(out + "/.hidden.txt", "hidden");
  fs::create_directories(out + "/sub.txt");
  PutFile(agent.File("single.bin"), single);
  PutFile(agent.File("empty.bin"), "");

  JobText job;
  job.Server(server.Port(), kTestUser, kTestPassword).Set("FTP", "Remove Source", 1);
  AddFiles(job, 1,
           {
               {true, out + "/*.txt", "/up"},
               {false, agent.File("single.bin"), "/up"},
               {false, agent.File("empty.bin"), "/up"},
           });
  agent.Start({agent.WriteJob(job)});
  ASSERT_TRUE(agent.WaitExit(30s));

  const std::string lineEnd = crLfStored ? "\r\n" : "\n";
  EXPECT_TRUE(HoldsBytes(root + "/up/a.txt", "one" + lineEnd + "two" + lineEnd));
  EXPECT_TRUE(HoldsBytes(root + "/up/b.txt", "three" + lineEnd));
  EXPECT_TRUE(HoldsBytes(root + "/up/single.bin", single));
  EXPECT_TRUE(HoldsBytes(root + "/up/empty.bin", ""));
  EXPECT_THAT(NamesIn(root + "/up"), ElementsAre("a.txt", "b.txt", "empty.bin", "single.bin"));
  EXPECT_THAT(NamesIn(out), ElementsAre(".hidden.txt", "sub.txt"));
  EXPECT_FALSE(fs::exists(agent.File("single.bin")));
  EXPECT_FALSE(fs::exists(agent.File("empty.bin")));

  const std::vector<std::string> lines = WithoutDateTime(agent.LogLines());
  EXPECT_EQ(CountLinesStartingWith(lines, "Upload [TRANSFER]: *** Failed"), 0u) << agent.LogBytes();
  EXPECT_THAT(lines, testing::Contains("Debug: " + out + "/a.txt  /up/a.txt"));
  EXPECT_THAT(lines, testing::Contains("Upload [TRANSFER]: " + out + "/a.txt -> a.txt (8 bytes)"));
  EXPECT_THAT(lines, testing::Contains("Upload [TRANSFER]: " + agent.File("single.bin") + " -> single.bin (500000 bytes)"));
  EXPECT_THAT(lines, testing::Contains("Upload [TRANSFER]: " + agent.File("empty.bin") + " -> empty.bin (0 bytes)"));
  EXPECT_EQ(CountLines(lines, Stamped("TYPE A")), 2u);
  EXPECT_EQ(CountLines(lines, Stamped("TYPE I")), 2u);
  for (const std::string& path : {out + "/a.txt", out + "/b.txt", agent.File("single.bin"), agent.File("empty.bin")})
    ExpectRemovedAfterConfirmation(lines, "Remove local source file [TRANSFER]: " + path);
  EXPECT_THAT(agent.JobFolderNames(), IsEmpty());
}

TEST(TransferJob, UploadsMasksAndPathsToVsftpdAndRemovesTheSources) {
  Watchdog watchdog;
  TempDir remote;
  fs::create_directories(remote.File("up"));
  VsftpdServer vsftpd(remote.Path());
  START_SERVER_OR_SKIP(vsftpd);
  RunUploadJob(vsftpd, remote.Path(), true);
}

TEST(TransferJob, UploadsMasksAndPathsToPyftpdlibAndRemovesTheSources) {
  Watchdog watchdog;
  TempDir remote;
  fs::create_directories(remote.File("up"));
  PyftpdlibServer pyftpdlib(remote.Path());
  START_SERVER_OR_SKIP(pyftpdlib);
  RunUploadJob(pyftpdlib, remote.Path(), false);
}

// A text file goes up to vsftpd in ASCII type and comes back down in ASCII type: the
// server keeps the CR LF line ends of the wire, the local copy has LF line ends again, and
// a CR that ends no line stays a CR on both sides.
TEST(TransferJob, AnAsciiRoundTripThroughVsftpdGivesBackTheTextWithLfLineEnds) {
  Watchdog watchdog;
  TempDir remote;
  VsftpdServer vsftpd(remote.Path());
  START_SERVER_OR_SKIP(vsftpd);
  std::string text, network;
  for (int line = 0; line < 5000; ++line) {
    const std::string words = "line " + std::to_string(line) + (line % 7 == 0 ? " with a\rCR" : "");
    text += words + "\n";
    network += words + "\r\n";
  }

  AgentRun up;
  PutFile(up.File("notes.txt"), text);
  JobText upJob;
  upJob.Server(vsftpd.Port(), kTestUser, kTestPassword);
  AddFiles(upJob, 1, {{true, up.File("notes.txt"), ""}});
  up.Start({up.WriteJob(upJob)});
  ASSERT_TRUE(up.WaitExit(30s)) << up.LogBytes();
  EXPECT_TRUE(HoldsBytes(remote.File("notes.txt"), network)) << up.LogBytes();

  AgentRun down;
  JobText downJob;
  downJob.Server(vsftpd.Port(), kTestUser, kTestPassword);
  AddFiles(downJob, 0, {{true, "notes.txt", down.Folder()}});
  down.Start({down.WriteJob(downJob)});
  ASSERT_TRUE(down.WaitExit(30s)) << down.LogBytes();
  EXPECT_TRUE(HoldsBytes(down.File("notes.txt"), text)) << down.LogBytes();
}

// The range error comes before "Num" is read: nothing is planned, no command is sent
// after the login, and the job file is deleted still marked unfinished.
TEST(TransferJob, TypeOutOfRangeEndsTheJobBeforeAnyFileIsPlanned) {
  Watchdog watchdog;
  for (const int type : {256, -1}) {
    SCOPED_TRACE("Type " + std::to_string(type));
    ScriptedFtpServer server;
    ScriptQuit(ScriptLogin(server)).Start();
    AgentRun agent;
    KeepDeletedJobFile(agent);
    JobText job;
    job.Server(server.Port(), "u", "p");
    AddFiles(job, type, {{false, "x.bin", agent.Folder()}});
    agent.Start({agent.WriteJob(job)});
    ASSERT_TRUE(agent.WaitExit(10s, kNotAllDone));
    server.Finish();

    const std::vector<std::string> lines = WithoutDateTime(agent.LogLines());
    EXPECT_THAT(lines, testing::Contains(Stamped("Transfer error: Range check error")));
    EXPECT_EQ(CountLinesStartingWith(lines, "Debug: Num Files"), 0u);
    EXPECT_EQ(FinishedWhenDeleted(agent), "0");
    EXPECT_THAT(agent.JobFolderNames(), ElementsAre(testing::EndsWith(".sk.deleted")));
  }
}

// Sizes past 2 GiB reach the plan and the log whole: a listed size of a download, and the
// size of a local file to upload (sparse). The server refuses both transfers, so that no
// byte has to move; the close during the retry wait ends each job.
TEST(TransferJob, SizesBeyondTwoGiBAreTakenWhole) {
  Watchdog watchdog;
  AgentRun downloader;
  const std::string dest = downloader.File("in");
  fs::create_directories(dest);
  {
    ScriptedFtpServer server;
    ScriptLogin(server);
    ScriptList(server, "huge.iso", "-rw-r--r--   1 ftp      ftp      3000000000 Jan 01 12:00 huge.iso\r\n");
    server.Expect("TYPE I").Reply("200 OK\r\n")
        .ExpectMatch(kPortPattern).Reply("200 OK\r\n")
        .Expect("RETR huge.iso").Reply("550 Not now.\r\n")
        .Stall();
    server.Start();
    JobText job;
    job.Server(server.Port(), "u", "p");
    AddFiles(job, 0, {{false, "huge.iso", dest}});
    downloader.Start({downloader.WriteJob(job)});
    ASSERT_TRUE(downloader.WaitForLogLine("Download \\[TRANSFER\\]: \\*\\*\\* Failed  550 Not now\\."));
    downloader.Signal(SIGTERM);
    ASSERT_TRUE(downloader.WaitExit(5s, kNotAllDone));
    server.Stop();
  }
  const std::vector<std::string> downloaded = WithoutDateTime(downloader.LogLines());
  EXPECT_THAT(downloaded, testing::Contains("Debug: huge.iso (3000000000)  " + dest + "/huge.iso"));
  EXPECT_THAT(downloaded, testing::Contains("Download [TRANSFER]: huge.iso -> " + dest + "/huge.iso (3000000000 bytes)"));

  AgentRun uploader;
  const std::string huge = uploader.File("huge.iso");
  WriteFileBytes(huge, "");
  fs::resize_file(huge, 3'000'000'000);
  ScriptedFtpServer server;
  ScriptLogin(server)
      .Expect("TYPE I").Reply("200 OK\r\n")
      .ExpectMatch(kPortPattern).Reply("200 OK\r\n")
      .Expect("STOR huge.iso").Reply("553 Could not create file.\r\n")
      .Stall();
  server.Start();
  JobText job;
  job.Server(server.Port(), "u", "p");
  AddFiles(job, 1, {{false, huge, ""}});
  uploader.Start({uploader.WriteJob(job)});
  ASSERT_TRUE(uploader.WaitForLogLine("Upload \\[TRANSFER\\]: \\*\\*\\* Failed  553 Could not create file\\."));
  uploader.Signal(SIGTERM);
  ASSERT_TRUE(uploader.WaitExit(5s, kNotAllDone));
  server.Stop();
  EXPECT_THAT(WithoutDateTime(uploader.LogLines()),
              testing::Contains("Upload [TRANSFER]: " + huge + " -> huge.iso (3000000000 bytes)"));
}

// Names as vsftpd lists them keep every character: "x->y.bin" is a regular file of that
// name (only a link's line carries " -> target"), and "tail.bin " ends in a blank. Each is
// fetched and removed under its own name; "x", which no entry asks for, stays.
TEST(TransferJob, ListedNamesKeepArrowsAndTrailingBlanks) {
  Watchdog watchdog;
  TempDir remote;
  const std::string arrow = RandomBytes(5000, 60), tail = RandomBytes(7000, 61);
  PutFile(remote.File("x->y.bin"), arrow);
  PutFile(remote.File("tail.bin "), tail);
  PutFile(remote.File("x"), "not asked for");
  VsftpdServer vsftpd(remote.Path());
  START_SERVER_OR_SKIP(vsftpd);

  AgentRun agent;
  const std::string in = agent.File("in");
  fs::create_directories(in);
  JobText job;
  job.Server(vsftpd.Port(), kTestUser, kTestPassword).Set("FTP", "Remove Source", 1);
  AddFiles(job, 0, {{false, "*.bin", in}, {false, "tail*", in}});
  agent.Start({agent.WriteJob(job)});
  ASSERT_TRUE(agent.WaitExit(30s)) << agent.LogBytes();

  EXPECT_THAT(NamesIn(in), ElementsAre("tail.bin ", "x->y.bin"));
  EXPECT_TRUE(HoldsBytes(in + "/x->y.bin", arrow));
  EXPECT_TRUE(HoldsBytes(in + "/tail.bin ", tail));
  EXPECT_THAT(NamesIn(remote.Path()), ElementsAre("x"));
  EXPECT_TRUE(HoldsBytes(remote.File("x"), "not asked for"));
}

// A download is judged by the size of the listing line that names it: the line with exactly
// its name, not one that names another file letter case aside; a line without a readable
// byte count (MVS data sets) gives none, so the size the server announces judges the copy;
// a DOS size written in groups is read as its digits. Each copy is whole at once, and its
// source is removed.
TEST(TransferJob, ADownloadIsJudgedByItsOwnListingLine) {
  const std::string large = RandomBytes(1000, 63), set = RandomBytes(300'000, 64),
                    grouped = RandomBytes(1'234'567, 65);
  const struct {
    const char* name;
    std::string listing;
    std::string content;
    std::string opening;  // the reply to RETR
    const char* sizeRow;
  } cases[] = {
      {"data.bin",
       "-rw-r--r--   1 ftp      ftp           500 Jan 01 12:00 Data.bin\r\n"
       "-rw-r--r--   1 ftp      ftp          1000 Jan 01 12:00 data.bin\r\n",
       large, "150 Sending\r\n", "1000"},
      {"USER1.DATA",
       "Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname\r\n"
       "WYL001 3390   2023/11/20  1   15  FB      80  3120  PS  USER1.DATA\r\n",
       set, "150 Sending USER1.DATA (300000 bytes)\r\n", "0"},
      {"big.bin", "07-04-24  09:00PM            1,234,567 big.bin\r\n", grouped, "150 Sending\r\n", "1234567"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watchdog watchdog;
    ScriptedFtpServer server;
    ScriptList(ScriptLogin(server), c.name, c.listing);
    server.Expect("TYPE I").Reply("200 OK\r\n").ExpectMatch(kPortPattern).Reply("200 OK\r\n");
    server.Expect(std::string("RETR ") + c.name).Reply(c.opening).SendData(c.content).Reply("226 Done\r\n");
    // A file judged by a listed size is listed again before its removal.
    if (std::string(c.sizeRow) != "0") ScriptList(server, c.name, c.listing);
    server.Expect(std::string("DELE ") + c.name).Reply("250 Deleted\r\n");
    ScriptQuit(server).Start();

    AgentRun agent;
    JobText job;
    job.Server(server.Port(), "u", "p").Set("FTP", "Remove Source", 1);
    AddFiles(job, 0, {{false, c.name, agent.File("in")}});
    fs::create_directories(agent.File("in"));
    agent.Start({agent.WriteJob(job)});
    ASSERT_TRUE(agent.WaitExit(10s)) << agent.LogBytes();
    server.Finish();

    EXPECT_TRUE(HoldsBytes(agent.File("in/") + c.name, c.content));
    EXPECT_THAT(WithoutDateTime(agent.LogLines()),
                testing::Contains(std::string("Download [TRANSFER]: ") + c.name + " -> " + agent.File("in/") + c.name +
                                  " (" + c.sizeRow + " bytes)"));
  }
}

// Without Remove Source nothing is at risk: a source written to before the server's 226 (a
// log that is always being written) is done as it was when its send began, and stays.
TEST(TransferJob, WithoutRemoveSourceASourceThatGrowsMeanwhileIsDoneAsItWas) {
  Watchdog watchdog;
  AgentRun agent;
  const std::string source = agent.File("a.log"), content = RandomBytes(1000, 66), added = "nineteen more bytes";
  PutFile(source, content);
  ScriptedFtpServer server;
  ScriptLogin(server).Expect("TYPE I").Reply("200 OK\r\n").ExpectMatch(kPortPattern).Reply("200 OK\r\n");
  server.Expect("STOR a.log").Reply("150 Ok\r\n").ReceiveData();
  server.Do("add to the source", [&] { std::ofstream(source, std::ios::app) << added; }).Reply("226 Done\r\n");
  ScriptQuit(server).Start();

  JobText job;
  job.Server(server.Port(), "u", "p");
  AddFiles(job, 1, {{false, source, ""}});
  agent.Start({agent.WriteJob(job)});
  ASSERT_TRUE(agent.WaitExit(10s)) << agent.LogBytes();
  server.Finish();

  EXPECT_THAT(server.Uploads(), ElementsAre(content));
  EXPECT_TRUE(HoldsBytes(source, content + added));
  EXPECT_EQ(CountLinesStartingWith(WithoutDateTime(agent.LogLines()), "Upload [TRANSFER]: *** Failed"), 0u);
}

// A listing may name files with folders in front; only the last element of the name
// places the local file, so nothing lands outside Dest, and a name whose last element is
// ".." or empty is not fetched at all.
TEST(TransferJob, ListedNamesWithFoldersStayInsideTheDestination) {
  Watchdog watchdog;
  const std::string listing =
      "-rw-r--r--   1 ftp      ftp             3 Jan 01 12:00 ../x\r\n"
      "-rw-r--r--   1 ftp      ftp             5 Jan 01 12:00 a/../../y\r\n"
      "-rw-r--r--   1 ftp      ftp             7 Jan 01 12:00 sub/..\r\n"
      "-rw-r--r--   1 ftp      ftp             9 Jan 01 12:00 sub/\r\n";
  ScriptedFtpServer server;
  ScriptLogin(server);
  ScriptList(server, "*", listing);
  ScriptImageRetr(server, "../x", "one");
  ScriptImageRetr(server, "a/../../y", "fifth");
  ScriptQuit(server).Start();

  AgentRun agent;
  const std::string dest = agent.File("a/b/dest");
  fs::create_directories(dest);
  JobText job;
  job.Server(server.Port(), "u", "p");
  AddFiles(job, 0, {{false, "*", dest}});
  agent.Start({agent.WriteJob(job)});
  ASSERT_TRUE(agent.WaitExit(10s));
  server.Finish();

  EXPECT_TRUE(HoldsBytes(dest + "/x", "one"));
  EXPECT_TRUE(HoldsBytes(dest + "/y", "fifth"));
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(agent.Folder())) {
    const std::string name = entry.path().filename().string();
    if (name == "x" || name == "y") {
      EXPECT_EQ(entry.path().parent_path().string(), dest);
    }
  }
  const std::vector<std::string> lines = WithoutDateTime(agent.LogLines());
  EXPECT_THAT(lines, testing::Contains("Download [TRANSFER]: ../x -> " + dest + "/x (3 bytes)"));
  EXPECT_THAT(lines, testing::Contains("Download [TRANSFER]: a/../../y -> " + dest + "/y (5 bytes)"));
}

}  // namespace

namespace {

// Entries that name different remote folders: each file is fetched from, and sent to, the
// folder of its own entry, not the one the plan changed to last.
TEST(TransferJob, EntriesOfDifferentRemoteFoldersUseTheirOwnFolder) {
  Watchdog watchdog;
  TempDir remote;
  const std::string a = RandomBytes(5000, 7), b = RandomBytes(7000, 8);
  PutFile(remote.File("one/a.bin"), a);
  PutFile(remote.File("two/b.bin"), b);
  fs::create_directories(remote.File("up1"));
  fs::create_directories(remote.File("up2"));
  VsftpdServer vsftpd(remote.Path());
  START_SERVER_OR_SKIP(vsftpd);

  AgentRun downloader;
  JobText down;
  down.Server(vsftpd.Port(), kTestUser, kTestPassword);
  AddFiles(down, 0, {{false, "/one/a.bin", downloader.Folder()}, {false, "/two/b.bin", downloader.Folder()}});
  downloader.Start({downloader.WriteJob(down)});
  ASSERT_TRUE(downloader.WaitExit(30s));
  EXPECT_TRUE(HoldsBytes(downloader.File("a.bin"), a)) << downloader.LogBytes();
  EXPECT_TRUE(HoldsBytes(downloader.File("b.bin"), b));

  AgentRun uploader;
  PutFile(uploader.File("x.bin"), a);
  PutFile(uploader.File("y.bin"), b);
  JobText up;
  up.Server(vsftpd.Port(), kTestUser, kTestPassword);
  AddFiles(up, 1, {{false, uploader.File("x.bin"), "/up1"}, {false, uploader.File("y.bin"), "/up2"}});
  uploader.Start({uploader.WriteJob(up)});
  ASSERT_TRUE(uploader.WaitExit(30s));
  EXPECT_TRUE(HoldsBytes(remote.File("up1/x.bin"), a)) << uploader.LogBytes();
  EXPECT_TRUE(HoldsBytes(remote.File("up2/y.bin"), b));
  EXPECT_FALSE(fs::exists(remote.File("up2/x.bin")));
}

}  // namespace

namespace {

// Names that hold control bytes, from an upload mask and from a listing, are left out of
// the plan with one line each that shows those bytes escaped; the other files go on. So
// no line end of a name ever reaches the server as a command, and no escape reaches the
// log or a local file name.
TEST(TransferJob, NamesWithControlBytesAreSkippedWithAnEscapedLine) {
  Watchdog watchdog;
  TempDir remote;
  PutFile(remote.File("victim.txt"), "keep me");
  PyftpdlibServer server(remote.Path());
  START_SERVER_OR_SKIP(server);

  AgentRun uploader;
  const std::string out = uploader.File("out");
  PutFile(out + "/x\nDELE victim.txt", "injected");
  PutFile(out + "/ok.txt", "ok");
  JobText up;
  up.Server(server.Port(), kTestUser, kTestPassword).Set("FTP", "Remove Source", 1);
  AddFiles(up, 1, {{false, out + "/*.txt", "/"}});
  uploader.Start({uploader.WriteJob(up)});
  ASSERT_TRUE(uploader.WaitExit(20s));

  EXPECT_TRUE(HoldsBytes(remote.File("victim.txt"), "keep me"));
  EXPECT_TRUE(HoldsBytes(remote.File("ok.txt"), "ok"));
  EXPECT_TRUE(HoldsBytes(out + "/x\nDELE victim.txt", "injected")) << "not planned, so not removed";
  const std::vector<std::string> sent = WithoutDateTime(uploader.LogLines());
  EXPECT_THAT(sent,
              testing::Contains("Debug: Skipped, control characters in the name: " + out + "/x\\x0aDELE victim.txt"))
      << uploader.LogBytes();
  EXPECT_EQ(CountLinesStartingWith(sent, "DELE"), 0u);

  // pyftpdlib expands no wildcards, so a scripted server lists the name with an escape.
  ScriptedFtpServer lister;
  ScriptLogin(lister);
  ScriptList(lister, "*.txt",
             "-rw-r--r--   1 ftp      ftp             6 Jan 01 12:00 a\x1b[2Jb.txt\r\n"
             "-rw-r--r--   1 ftp      ftp             4 Jan 01 12:00 fine.txt\r\n");
  ScriptImageRetr(lister, "fine.txt", "fine");
  ScriptList(lister, "fine.txt", "-rw-r--r--   1 ftp      ftp             4 Jan 01 12:00 fine.txt\r\n");
  lister.Expect("DELE fine.txt").Reply("250 Deleted\r\n");
  ScriptQuit(lister).Start();
  AgentRun downloader;
  JobText down;
  down.Server(lister.Port(), "u", "p").Set("FTP", "Remove Source", 1);
  AddFiles(down, 0, {{false, "*.txt", downloader.File("in")}});
  fs::create_directories(downloader.File("in"));
  downloader.Start({downloader.WriteJob(down)});
  ASSERT_TRUE(downloader.WaitExit(10s));
  lister.Finish();

  EXPECT_THAT(NamesIn(downloader.File("in")), ElementsAre("fine.txt"));
  EXPECT_THAT(WithoutDateTime(downloader.LogLines()),
              testing::Contains("Debug: Skipped, control characters in the name: a\\x1b[2Jb.txt"))
      << downloader.LogBytes();
  EXPECT_EQ(downloader.LogBytes().find('\x1b'), std::string::npos);
}

// On Linux ":" and "\" are ordinary characters of a local name: time-stamped files keep
// their whole names on the server and neither overwrites the other.
TEST(TransferJob, ColonsAndBackslashesStayPartOfLocalNames) {
  Watchdog watchdog;
  TempDir remote;
  PyftpdlibServer server(remote.Path());
  START_SERVER_OR_SKIP(server);

  AgentRun agent;
  const std::string first = RandomBytes(2000, 40), second = RandomBytes(3000, 41), third = RandomBytes(100, 42);
  PutFile(agent.File("out/report-12:30:00.csv"), first);
  PutFile(agent.File("out/report-13:30:00.csv"), second);
  PutFile(agent.File("out/c:\\temp\\x.bin"), third);
  JobText job;
  job.Server(server.Port(), kTestUser, kTestPassword).Set("FTP", "Remove Source", 1);
  AddFiles(job, 1, {{false, agent.File("out/report-*.csv"), ""}, {false, agent.File("out/c:\\temp\\x.bin"), ""}});
  agent.Start({agent.WriteJob(job)});
  ASSERT_TRUE(agent.WaitExit(20s));

  EXPECT_TRUE(HoldsBytes(remote.File("report-12:30:00.csv"), first)) << agent.LogBytes();
  EXPECT_TRUE(HoldsBytes(remote.File("report-13:30:00.csv"), second));
  EXPECT_TRUE(HoldsBytes(remote.File("c:\\temp\\x.bin"), third));
  EXPECT_THAT(NamesIn(agent.File("out")), IsEmpty());
}

// Two listed names with the same last element would land in one local file: the later
// one is skipped with a line and its remote source stays. Entries whose name part names
// no file ("/pub/in/", ".") get a line each and send nothing.
TEST(TransferJob, NoTwoDownloadsShareALocalFileAndEntriesWithoutANameAreTold) {
  Watchdog watchdog;
  ScriptedFtpServer server;
  ScriptLogin(server).Expect("PWD").Reply("257 \"/\" is the current directory\r\n");
  ScriptList(server, "*",
             "-rw-r--r--   1 ftp      ftp             3 Jan 01 12:00 x/dup.txt\r\n"
             "-rw-r--r--   1 ftp      ftp             5 Jan 01 12:00 y/dup.txt\r\n");
  ScriptImageRetr(server, "x/dup.txt", "one");
  ScriptList(server, "x/dup.txt", "-rw-r--r--   1 ftp      ftp             3 Jan 01 12:00 x/dup.txt\r\n");
  server.Expect("DELE x/dup.txt").Reply("250 Deleted\r\n");
  ScriptQuit(server).Start();

  AgentRun agent;
  const std::string dest = agent.File("in");
  fs::create_directories(dest);
  JobText job;
  job.Server(server.Port(), "u", "p").Set("FTP", "Remove Source", 1);
  AddFiles(job, 0, {{false, "*", dest}, {false, "/pub/in/", dest}, {false, ".", dest}});
  agent.Start({agent.WriteJob(job)});
  ASSERT_TRUE(agent.WaitExit(10s));
  server.Finish();

  EXPECT_TRUE(HoldsBytes(dest + "/dup.txt", "one"));
  const std::vector<std::string> lines = WithoutDateTime(agent.LogLines());
  EXPECT_THAT(lines, testing::Contains("Debug: Skipped, local file taken by an earlier file: y/dup.txt -> " + dest +
                                       "/dup.txt"))
      << agent.LogBytes();
  EXPECT_THAT(lines, testing::Contains("Debug: Skipped, no file name in the entry: /pub/in/"));
  EXPECT_THAT(lines, testing::Contains("Debug: Skipped, no file name in the entry: ."));
}

// A server that refuses "PWD", or names no folder in its reply, leaves the login folder
// unknown: the job goes on, and the entry's relative folder is changed into from where the
// server is.
TEST(TransferJob, WithoutALoginFolderFromPwdTheJobGoesOn) {
  for (const char* reply : {"502 PWD not implemented\r\n", "257 /home is the current directory\r\n"}) {
    SCOPED_TRACE(reply);
    Watchdog watchdog;
    ScriptedFtpServer server;
    ScriptLogin(server).Expect("PWD").Reply(reply).Expect("CWD in").Reply("250 OK\r\n");
    ScriptList(server, "a.bin", "-rw-r--r--   1 ftp      ftp             5 Jan 01 12:00 a.bin\r\n");
    ScriptImageRetr(server, "a.bin", "hello");
    ScriptQuit(server).Start();

    AgentRun agent;
    JobText job;
    job.Server(server.Port(), "u", "p");
    AddFiles(job, 0, {{false, "in/a.bin", agent.Folder()}});
    agent.Start({agent.WriteJob(job)});
    ASSERT_TRUE(agent.WaitExit(10s)) << agent.LogBytes();
    server.Finish();
    EXPECT_TRUE(HoldsBytes(agent.File("a.bin"), "hello")) << agent.LogBytes();
  }
}

// Two uploads whose local files share a name would write one remote file in the same
// folder: the later one, from a plain entry or a mask, is skipped with a line, and its
// source stays.
TEST(TransferJob, NoTwoUploadsShareARemoteFile) {
  Watchdog watchdog;
  ScriptedFtpServer server;
  ScriptLogin(server)
      .Expect("TYPE I").Reply("200 OK\r\n")
      .ExpectMatch(kPortPattern).Reply("200 OK\r\n")
      .Expect("STOR r.txt").Reply("150 Ready\r\n").ReceiveData().Reply("226 Stored\r\n");
  ScriptList(server, "r.txt", "-rw-r--r--   1 ftp      ftp             5 Jan 01 12:00 r.txt\r\n");
  ScriptQuit(server).Start();

  AgentRun agent;
  PutFile(agent.File("a/r.txt"), "first");
  PutFile(agent.File("b/r.txt"), "second");
  JobText job;
  job.Server(server.Port(), "u", "p").Set("FTP", "Remove Source", 1);
  AddFiles(job, 1, {{false, agent.File("a/r.txt"), ""}, {false, agent.File("b/r.txt"), ""},
                    {false, agent.File("b/*.txt"), ""}});
  agent.Start({agent.WriteJob(job)});
  ASSERT_TRUE(agent.WaitExit(10s));
  server.Finish();

  EXPECT_THAT(server.Uploads(), ElementsAre("first"));
  EXPECT_FALSE(fs::exists(agent.File("a/r.txt")));
  EXPECT_TRUE(HoldsBytes(agent.File("b/r.txt"), "second")) << "not transferred, so not removed";
  EXPECT_EQ(CountLines(WithoutDateTime(agent.LogLines()),
                       "Debug: Skipped, remote file taken by an earlier file: " + agent.File("b/r.txt") + " -> r.txt"),
            2u)
      << agent.LogBytes();
}

// One local file that two entries send to two folders, named once as a plain path and once
// with "./" in it: its source goes only after the last of its uploads, so each folder gets
// it whole.
TEST(TransferJob, ASourceThatSeveralUploadsShareIsRemovedAfterTheLast) {
  Watchdog watchdog;
  const std::string content = RandomBytes(3000, 45);
  ScriptedFtpServer server;
  server.MakeFolder("/d1");
  server.MakeFolder("/d2");
  server.Serve().Start();

  AgentRun agent;
  PutFile(agent.File("rep.bin"), content);
  JobText job;
  job.Server(server.Port(), "u", "p").Set("FTP", "Remove Source", 1);
  AddFiles(job, 1, {{false, agent.File("rep.bin"), "/d1"}, {false, agent.Folder() + "/./rep.bin", "/d2"}});
  agent.Start({agent.WriteJob(job)});
  ASSERT_TRUE(agent.WaitExit(20s)) << agent.LogBytes();
  server.Stop();

  EXPECT_EQ(server.File("/d1/rep.bin"), content);
  EXPECT_EQ(server.File("/d2/rep.bin"), content);
  EXPECT_FALSE(fs::exists(agent.File("rep.bin")));
  EXPECT_EQ(CountLinesStartingWith(WithoutDateTime(agent.LogLines()), "Remove local source file [TRANSFER]: "), 1u)
      << agent.LogBytes();
}

// One remote file that two entries fetch into two folders: it is deleted only after the
// last of its downloads, so each folder gets it whole and no entry waits for it for ever.
TEST(TransferJob, ARemoteSourceThatSeveralDownloadsShareIsDeletedAfterTheLast) {
  Watchdog watchdog;
  const std::string content = RandomBytes(3000, 46);
  ScriptedFtpServer server;
  server.PutFile("/pub/rep.bin", content);
  server.Serve().Start();

  AgentRun agent;
  const std::string d1 = agent.File("d1"), d2 = agent.File("d2");
  fs::create_directories(d1);
  fs::create_directories(d2);
  JobText job;
  job.Server(server.Port(), "u", "p").Set("FTP", "Remove Source", 1);
  AddFiles(job, 0, {{false, "/pub/rep.bin", d1}, {false, "/pub/rep.bin", d2}});
  agent.Start({agent.WriteJob(job)});
  ASSERT_TRUE(agent.WaitExit(20s)) << agent.LogBytes();
  server.Stop();

  EXPECT_TRUE(HoldsBytes(d1 + "/rep.bin", content));
  EXPECT_TRUE(HoldsBytes(d2 + "/rep.bin", content));
  EXPECT_EQ(server.File("/pub/rep.bin"), std::nullopt);
  EXPECT_EQ(CountLinesStartingWith(WithoutDateTime(agent.LogLines()), "Remove remote source file [TRANSFER]: "), 1u)
      << agent.LogBytes();
}

// A remote source is listed once more before its removal: one that changed on the server
// since its copy was judged (it grew, or was written again with as many bytes) holds bytes
// the copy lacks, so it stays, with a line. The copy is whole as the server announced it,
// so the file counts as transferred. The line's date is compared as the server writes it:
// one that cannot be read (30 February) is unchanged a second later all the same.
TEST(TransferJob, ARemoteSourceThatChangedSinceItsCopyWasJudgedStays) {
  Watchdog watchdog;
  const std::string content = RandomBytes(4000, 44);
  const std::string judged = "-rw-r--r--   1 ftp      ftp          4000 Jan 01 12:00 a.bin\r\n";
  const std::string unreadable = "-rw-r--r--   1 ftp      ftp          4000 Feb 30 12:00 a.bin\r\n";
  const struct {
    const char* name;
    const char* file;
    std::string planned;  // the plan's listing
    std::string line;     // the listing before the removal
    bool kept;
  } cases[] = {
      {"grown", "a.bin", judged, "-rw-r--r--   1 ftp      ftp          4100 Jan 01 12:00 a.bin\r\n", true},
      {"written again", "a.bin", judged, "-rw-r--r--   1 ftp      ftp          4000 Mar 05 11:30 a.bin\r\n", true},
      {"unchanged, its date unreadable", "*.bin", unreadable, unreadable, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFtpServer server;
    ScriptList(ScriptLogin(server), c.file, c.planned);
    ScriptImageRetr(server, "a.bin", content);
    server.Do("let the clock pass a second", [] { std::this_thread::sleep_for(1100ms); });
    ScriptList(server, "a.bin", c.line);
    if (!c.kept) server.Expect("DELE a.bin").Reply("250 Deleted\r\n");
    ScriptQuit(server).Start();

    AgentRun agent;
    JobText job;
    job.Server(server.Port(), "u", "p").Set("FTP", "Remove Source", 1);
    AddFiles(job, 0, {{false, c.file, agent.Folder()}});
    agent.Start({agent.WriteJob(job)});
    ASSERT_TRUE(agent.WaitExit(10s)) << agent.LogBytes();
    server.Finish();

    EXPECT_TRUE(HoldsBytes(agent.File("a.bin"), content));
    const std::vector<std::string> lines = WithoutDateTime(agent.LogLines());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Remote file changed, kept [TRANSFER]: a.bin"), c.kept ? 1 : 0)
        << agent.LogBytes();
  }
}

// Sources that may be read but not written are sent, and removed after their transfer as
// any other: a read-only file, and a running program, which no one may open for writing.
TEST(TransferJob, SourcesThatCanOnlyBeReadAreUploaded) {
  Watchdog watchdog;
  TempDir remote;
  PyftpdlibServer server(remote.Path());
  START_SERVER_OR_SKIP(server);

  AgentRun agent;
  const std::string readOnly = agent.File("read-only.bin"), program = agent.File("running");
  PutFile(readOnly, RandomBytes(1000, 45));
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms::owner_all);
  const std::string sources[] = {ReadFileBytes(readOnly), ReadFileBytes(program)};
  ChildProcess running;
  running.Start({program, "60"});
  ASSERT_TRUE(WaitUntil([&] {
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(running.Pid()) + "/exe", error) == program;
  }));

  JobText job;
  job.Server(server.Port(), kTestUser, kTestPassword).Set("FTP", "Remove Source", 1);
  AddFiles(job, 1, {{false, readOnly, ""}, {false, program, ""}});
  agent.Start({agent.WriteJob(job)});
  ASSERT_TRUE(agent.WaitExit(20s));

  EXPECT_TRUE(HoldsBytes(remote.File("read-only.bin"), sources[0])) << agent.LogBytes();
  EXPECT_TRUE(HoldsBytes(remote.File("running"), sources[1]));
  EXPECT_FALSE(fs::exists(readOnly));
  EXPECT_FALSE(fs::exists(program));
}

// Only regular files are uploaded, through a link too. A folder named by an entry, and a
// FIFO, a device and a socket named by an entry or matched by a mask, are skipped with a
// line and never opened (an open of the FIFO would wait for a writer for ever), and the
// run has not transferred every file. A folder is no match for a mask.
TEST(TransferJob, OnlyRegularFilesAreUploaded) {
  Watchdog watchdog;
  TempDir remote;
  PyftpdlibServer server(remote.Path());
  START_SERVER_OR_SKIP(server);

  AgentRun agent;
  const std::string out = agent.File("out");
  PutFile(out + "/a.txt", "regular");
  fs::create_symlink(out + "/a.txt", out + "/link.txt");
  fs::create_directories(out + "/folder.txt");
  ASSERT_EQ(mkfifo((out + "/pipe.txt").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", out + "/null.txt");
  {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = out + "/socket.txt";
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(fd);  // the socket's name stays in the folder
  }
  JobText job;
  job.Server(server.Port(), kTestUser, kTestPassword);
  AddFiles(job, 1, {{false, out + "/*.txt", ""}, {false, out + "/folder.txt", ""}, {false, out + "/pipe.txt", ""},
                    {false, out + "/null.txt", ""}});
  agent.Start({agent.WriteJob(job)});
  ASSERT_TRUE(agent.WaitExit(20s, kNotAllDone));

  EXPECT_THAT(NamesIn(remote.Path()), ElementsAre("a.txt", "link.txt")) << agent.LogBytes();
  EXPECT_TRUE(HoldsBytes(remote.File("link.txt"), "regular"));
  const std::vector<std::string> lines = WithoutDateTime(agent.LogLines());
  const std::tuple<const char*, const char*, size_t> skipped[] = {
      {"folder.txt", "a folder", 1}, {"pipe.txt", "a FIFO", 2}, {"null.txt", "a device", 2}, {"socket.txt", "a socket", 1}};
  for (const auto& [name, kind, times] : skipped)
    EXPECT_EQ(CountLines(lines, std::string("Debug: Skipped, not a regular file (") + kind + "): " + out + "/" + name), times)
        << name;
}

// A path below `folder` of exactly `length` characters whose last element ends in `name`,
// through folders of 200 characters.
std::string PathOfLength(const std::string& folder, size_t length, const std::string& name) {
  std::string path = folder;
  while (length - path.size() - 1 > 250) path += "/" + std::string(200, 'd');
  return path + "/" + std::string(length - path.size() - 1 - name.size(), 'v') + name;
}

// Entries that cannot be sent as they are named: a File or Dest value longer than the 2047
// characters a read gives (cut, it names another file or folder that exists), and a source
// that is no regular file. Each is skipped with a line, nothing of it is done, and the run
// has not transferred every file. A folder is no match for a mask.
TEST(TransferJob, EntriesThatCannotBeSentAsNamedAreSkippedAndTheRunFails) {
  struct Outcome {
    JobEntry entry;
    std::string line;  // the entry's line; "" for none
  };
  struct Case {
    const char* name;
    int type;
    int status;
    std::function<Outcome(const std::string& folder)> make;  // makes the local files
  };
  const Case cases[] = {
      {"upload File over the limit", 1, kNotAllDone,
       [](const std::string& folder) {
         const std::string cut = PathOfLength(folder, 2047, "victim.bin");
         PutFile(cut, "victim");
         PutFile(cut + ".new", "named");
         return Outcome{{false, cut + ".new", ""}, "Debug: Skipped, value longer than 2047 characters: File1"};
       }},
      {"download Dest over the limit", 0, kNotAllDone,
       [](const std::string& folder) {
         const std::string cut = PathOfLength(folder, 2047, "in");
         fs::create_directories(cut);
         return Outcome{{false, "a.bin", cut + ".new"}, "Debug: Skipped, value longer than 2047 characters: Dest1"};
       }},
      {"upload File naming a folder", 1, kNotAllDone,
       [](const std::string& folder) {
         fs::create_directories(folder + "/sub.txt");
         return Outcome{{false, folder + "/sub.txt", ""}, "Debug: Skipped, not a regular file (a folder): " + folder + "/sub.txt"};
       }},
      {"upload mask matching a FIFO", 1, kNotAllDone,
       [](const std::string& folder) {
         fs::create_directories(folder);
         EXPECT_EQ(mkfifo((folder + "/pipe.txt").c_str(), 0600), 0);
         return Outcome{{false, folder + "/*.txt", ""}, "Debug: Skipped, not a regular file (a FIFO): " + folder + "/pipe.txt"};
       }},
      {"upload mask matching a folder", 1, kAllDone,
       [](const std::string& folder) {
         fs::create_directories(folder + "/sub.txt");
         return Outcome{{false, folder + "/*.txt", ""}, ""};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watchdog watchdog;
    ScriptedFtpServer server;  // a command after the login fails the script
    ScriptQuit(ScriptLogin(server)).Start();
    AgentRun agent;
    const Outcome outcome = c.make(agent.File("out"));
    JobText job;
    job.Server(server.Port(), "u", "p").Set("FTP", "Remove Source", 1);
    AddFiles(job, c.type, {outcome.entry});
    agent.Start({agent.WriteJob(job)});
    ASSERT_TRUE(agent.WaitExit(10s, c.status)) << agent.LogBytes();
    server.Finish();

    const std::vector<std::string> lines = WithoutDateTime(agent.LogLines());
    if (outcome.line.empty()) {
      EXPECT_EQ(CountLinesStartingWith(lines, "Debug: Skipped"), 0u) << agent.LogBytes();
    } else {
      EXPECT_THAT(lines, testing::Contains(outcome.line)) << agent.LogBytes();
    }
  }
}

// A "Num" far beyond the entries the file has: planning visits only those entries, so the
// job ends at once with their files, and with no line for an entry that is not there.
TEST(TransferJob, AHugeNumPlansOnlyTheEntriesTheFileHas) {
  Watchdog watchdog;
  TempDir remote;
  PutFile(remote.File("a.bin"), "first");
  PutFile(remote.File("b.bin"), "second");
  PyftpdlibServer server(remote.Path());
  START_SERVER_OR_SKIP(server);

  AgentRun agent;
  JobText job;
  job.Server(server.Port(), kTestUser, kTestPassword)
      .Set("Files", "Type", 0)
      .Set("Files", "Num", 2000000000)
      .Set("Files", "File1", "a.bin")
      .Set("Files", "Dest1", agent.Folder())
      .Set("Files", "File7", "b.bin")
      .Set("Files", "Dest7", agent.Folder());
  agent.Start({agent.WriteJob(job)});
  ASSERT_TRUE(agent.WaitExit(10s));

  EXPECT_TRUE(HoldsBytes(agent.File("a.bin"), "first"));
  EXPECT_TRUE(HoldsBytes(agent.File("b.bin"), "second"));
  const std::vector<std::string> lines = WithoutDateTime(agent.LogLines());
  EXPECT_THAT(lines, testing::Contains("Debug: Num Files = 2000000000"));
  EXPECT_EQ(CountLinesStartingWith(lines, "Debug: Skipped"), 0u);
}

// A NUL ends a job file value and a lone CR ends its line: a Dest with a NUL sends each
// file to its own name in the folder before the NUL, and a password behind a CR is a key
// of its own, sent only with PASS and never logged.
TEST(TransferJob, NulAndLoneCrInTheJobFileEndValues) {
  Watchdog watchdog;
  TempDir remote;
  const std::string a = RandomBytes(1000, 43), b = RandomBytes(2000, 44);
  PutFile(remote.File("a.bin"), a);
  PutFile(remote.File("b.bin"), b);
  PyftpdlibServer server(remote.Path());
  START_SERVER_OR_SKIP(server);

  AgentRun agent;
  const std::string merged = agent.File("dl/merged");
  fs::create_directories(merged);
  using namespace std::string_literals;
  const std::string text = "[FTP]\r\nHost=127.0.0.1\r\nPort="s + std::to_string(server.Port()) +
                           "\r\nUserID="s + kTestUser + "\rPassword="s + kTestPassword +
                           "\r\nRemove Source=1\r\n[Files]\r\nType=0\r\nNum=2\r\n"
                           "File1=a.bin\r\nDest1="s + merged + "\0x\r\n"
                           "File2=b.bin\r\nDest2="s + merged + "\0y\r\n"s;
  WriteFileBytes(agent.JobFolder() + "/job.ini", text);
  agent.Start({agent.JobFolder() + "/job.ini"});
  ASSERT_TRUE(agent.WaitExit(20s));

  EXPECT_TRUE(HoldsBytes(merged + "/a.bin", a)) << agent.LogBytes();
  EXPECT_TRUE(HoldsBytes(merged + "/b.bin", b));
  EXPECT_THAT(NamesIn(remote.Path()), IsEmpty());
  EXPECT_THAT(WithoutDateTime(agent.LogLines()), testing::Contains(std::string("Debug: ") + kTestUser));
  EXPECT_EQ(agent.LogBytes().find(kTestPassword), std::string::npos);
}

}  // namespace
