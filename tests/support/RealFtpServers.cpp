/*
 * Starts real FTP server programs as child processes for tests and waits until each one answers.
 * RealFtpServer::Start runs the subclass's Prepare once, then on each try reserves a port, takes
 * the command from the subclass's CommandLine (which may first write a configuration into the work
 * folder) and starts the child with its output in output.log. AwaitGreeting then probes the port
 * until a 220 line comes, the child ends or ten seconds pass. The helpers in the anonymous
 * namespace create the shared test account, give the server's folder to it and check that it can
 * reach that folder.
 */
#include "tests/support/RealFtpServers.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// The plain pyftpdlib server and the scripts both run under this interpreter, and
// PyftpdlibServer::Unavailable checks the import against the same one.
constexpr const char* kPython = "/usr/bin/python3";

// Scripts for pyftpdlib with handlers of their own live beside this file.
std::string ServerScript(const std::string& name) {
  // Resolved from __FILE__, so the scripts are found at the source path this file was compiled
  // from, whatever the current folder is.
  return (fs::path(__FILE__).parent_path() / "servers" / name).string();
}

// Holds an exclusive lock on a file while it lives, across processes.
class FileLock {
 public:
  // flock blocks until any other holder of the same file releases it, and O_CREAT lets the first
  // process make the file; O_CLOEXEC keeps the descriptor, and with it the lock, out of programs
  // this process starts.
  explicit FileLock(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ < 0 || flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path);
  }
  // Closing the descriptor releases the lock.
  ~FileLock() { close(fd_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

// getpwnam returns a pointer to static storage that the next lookup overwrites, so the record is
// copied; callers need the account to exist already, which EnsureTestUser sees to.
passwd TestAccount() {
  const passwd* account = getpwnam(kTestUser);
  if (!account) throw std::runtime_error(std::string("no local user ") + kTestUser);
  return *account;
}

// RunProgram gives no status when the program ran too long; an empty optional compares unequal to
// 0, so that case throws too, with its own message.
void Run(const std::vector<std::string>& argv, const std::string& input = "") {
  const std::optional<int> status = RunProgram(argv, input);
  if (status != 0)
    throw std::runtime_error(argv[0] + (status ? " ended with status " + std::to_string(*status) : " ran too long"));
}

// The server runs as the test user, which must be able to pass through every folder above its root.
void CheckReachable(const std::string& root) {
  const uid_t user = TestAccount().pw_uid;
  // Walks upward from the root's parent: for "/srv/t/remote" it checks /srv/t, /srv and then /. A
  // folder passes when the test user owns it or when others may search it; group permissions are
  // not consulted.
  for (fs::path folder = fs::path(root).parent_path(); !folder.empty(); folder = folder.parent_path()) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || (info.st_uid != user && (info.st_mode & S_IXOTH) == 0))
      throw std::runtime_error(std::string(kTestUser) + " cannot reach " + root + ": " + folder.string() +
                               " is not searchable by others");
    // The parent of "/" is "/" again, so without this break the loop would never end.
    if (folder == folder.root_path()) break;
  }
}

}  // namespace

// The lock lets only one test process at a time reach useradd; the others wait, then find the
// account and return.
void EnsureTestUser() {
  FileLock lock("/tmp/skarvel-test-user.lock");
  if (getpwnam(kTestUser)) return;
  // Home /tmp: the servers chdir there before they enter the test's root folder.
  Run({"/usr/sbin/useradd", "-M", "-d", "/tmp", "-s", "/bin/bash", kTestUser});
  // Few hashing rounds keep each login fast.
  Run({"/usr/sbin/chpasswd", "-c", "SHA512", "-s", "1000"}, std::string(kTestUser) + ":" + kTestPassword + "\n");
}

// lchown changes a symbolic link itself rather than its target, and symlink_status keeps a link to
// a folder from being walked into, so only entries inside the tree change owner.
void GiveToTestUser(const std::string& path) {
  const passwd account = TestAccount();
  const auto give = [&](const fs::path& item) {
    if (lchown(item.c_str(), account.pw_uid, account.pw_gid) != 0)
      throw std::runtime_error("cannot give " + item.string() + " to " + kTestUser);
  };
  give(path);
  if (fs::is_directory(fs::symlink_status(path)))
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path)) give(entry.path());
}

RealFtpServer::RealFtpServer(std::string name, std::string program)
    : name_(std::move(name)), program_(std::move(program)) {}

// Only checks that the program file is executable by this process.
std::optional<std::string> RealFtpServer::Unavailable() const {
  if (access(program_.c_str(), X_OK) == 0) return std::nullopt;
  return name_ + " is not installed (" + program_ + " is missing)";
}

std::string RealFtpServer::Log() const { return ReadFileBytes(work_.File("output.log")); }

testing::AssertionResult RealFtpServer::Start() {
  // Unavailable is virtual, so a subclass's extra checks, such as pyftpdlib's import, also run
  // here.
  if (const auto unavailable = Unavailable()) return testing::AssertionFailure() << *unavailable;
  std::string problem;
  try {
    Prepare();
    // Up to three tries; emplace destroys the previous reservation before holding a new port, so a
    // child that ended at once is started again on a fresh port.
    for (int attempt = 0; attempt < 3; ++attempt) {
      const uint16_t port = reserved_.emplace().Port();
      process_.Start(CommandLine(port), work_.File("output.log"));
      switch (AwaitGreeting(port, problem)) {
        case Outcome::Ready:
          port_ = port;
          return testing::AssertionSuccess();
        case Outcome::Exited:
          continue;  // it could not listen there: try another port
        case Outcome::Failed:
          process_.Stop();
          return testing::AssertionFailure() << name_ << ": " << problem << "\nits output:\n" << Log();
      }
    }
  } catch (const std::exception& error) {
    // Prepare, CommandLine and the child's start may throw; the child is stopped in case it had
    // already started.
    process_.Stop();
    return testing::AssertionFailure() << name_ << " cannot start: " << error.what() << "\nits output:\n" << Log();
  }
  return testing::AssertionFailure() << name_ << " ended at once, three times; its output:\n" << Log();
}

RealFtpServer::Outcome RealFtpServer::AwaitGreeting(uint16_t port, std::string& problem) {
  // Never raised, so only the time-outs bound the waits below.
  const StopSignal never;
  const auto deadline = PeerClock::now() + std::chrono::seconds(10);
  // Until the server listens, a connect is refused; the exit check paces the tries.
  while (PeerClock::now() < deadline) {
    if (process_.WaitExit(std::chrono::milliseconds(20))) return Outcome::Exited;
    try {
      PeerSocket probe =
          PeerSocket::Connect(LoopbackAddress("127.0.0.1", port), "", never, std::chrono::seconds(5));
      // A server that accepts but stays silent makes this read end in PeerTimeout after five
      // seconds.
      const std::optional<std::string> greeting = probe.ReadLine();
      if (greeting && greeting->starts_with("220")) return Outcome::Ready;
      problem = "greeted with " + greeting.value_or("nothing") + " instead of 220";
      return Outcome::Failed;
    } catch (const PeerTimeout& error) {
      problem = std::string("no greeting: ") + error.what();
      return Outcome::Failed;
    } catch (const std::runtime_error&) {
      // not listening yet
    }
  }
  problem = "not listening on port " + std::to_string(port) + " after 10 s";
  return Outcome::Failed;
}

VsftpdServer::VsftpdServer(std::string root)
    : RealFtpServer("vsftpd", "/usr/sbin/vsftpd"), root_(fs::absolute(root).string()) {}

// The account must exist before GiveToTestUser can look it up, and the empty folder is the one the
// configuration names as secure_chroot_dir.
void VsftpdServer::Prepare() {
  EnsureTestUser();
  fs::create_directories("/var/run/vsftpd/empty");
  GiveToTestUser(root_);
  CheckReachable(root_);
}

std::vector<std::string> VsftpdServer::CommandLine(uint16_t port) {
  // seccomp_sandbox=NO: with the sandbox the session dies at STOR on these kernels.
  const std::string config = Work().File("vsftpd.conf");
  // Written again on every try, because the port is part of the configuration; chroot_local_user
  // together with local_root makes root_ the user's "/".
  WriteFileBytes(config,
            "listen=YES\n"
            "listen_ipv6=NO\n"
            "listen_address=127.0.0.1\n"
            "listen_port=" + std::to_string(port) + "\n"
            "background=NO\n"
            "anonymous_enable=NO\n"
            "local_enable=YES\n"
            "write_enable=YES\n"
            "local_umask=022\n"
            "chroot_local_user=YES\n"
            "allow_writeable_chroot=YES\n"
            "local_root=" + root_ + "\n"
            "pam_service_name=vsftpd\n"
            "secure_chroot_dir=/var/run/vsftpd/empty\n"
            "connect_from_port_20=NO\n"
            "port_enable=YES\n"
            "pasv_enable=NO\n"
            "seccomp_sandbox=NO\n");
  return {"/usr/sbin/vsftpd", config};
}

PyftpdlibServer::PyftpdlibServer(std::string root, std::string script, std::vector<std::string> arguments)
    : RealFtpServer("pyftpdlib", kPython),
      root_(fs::absolute(root).string()),
      script_(std::move(script)),
      arguments_(std::move(arguments)) {}

std::optional<std::string> PyftpdlibServer::Unavailable() const {
  if (auto missing = RealFtpServer::Unavailable()) return missing;
  // An empty optional, for a check that ran too long, also counts as not installed.
  if (RunProgram({kPython, "-c", "import pyftpdlib"}) != 0)
    return std::string("pyftpdlib is not installed for ") + kPython;
  return std::nullopt;
}

std::vector<std::string> PyftpdlibServer::CommandLine(uint16_t port) {
  const std::string portText = std::to_string(port);
  // Without a script the plain pyftpdlib module serves root_ for the test account; a script gets
  // the named options and then arguments_ in their order.
  if (script_.empty())
    return {kPython, "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", portText, "-w", "-d", root_,
            "-u", kTestUser, "-P", kTestPassword};
  std::vector<std::string> argv = {kPython, ServerScript(script_), "--port", portText, "--root", root_,
                                   "--user", kTestUser, "--password", kTestPassword};
  argv.insert(argv.end(), arguments_.begin(), arguments_.end());
  return argv;
}

FtpProxyServer::FtpProxyServer(uint16_t serverPort)
    : RealFtpServer("ftp-proxy", "/usr/sbin/ftp-proxy"), serverPort_(serverPort) {}

// The proxy drops to nobody, then writes its log and reads its configuration again.
void FtpProxyServer::Prepare() { fs::permissions(Work().Path(), fs::perms::all); }

std::vector<std::string> FtpProxyServer::CommandLine(uint16_t port) {
  // Written again on each try for the new listening port; the log and pid files go in the work
  // folder, which Prepare opened to all users.
  const std::string config = Work().File("ftp-proxy.conf");
  WriteFileBytes(config,
            "[-Global-]\n"
            "ServerType standalone\n"
            "Listen 127.0.0.1\n"
            "Port " + std::to_string(port) + "\n"
            "DestinationAddress 127.0.0.1\n"
            "DestinationPort " + std::to_string(serverPort_) + "\n"
            "DestinationTransferMode active\n"
            "AllowMagicUser yes\n"
            "UserNameRule ^[[:alnum:]]+([@/\\._:-][[:alnum:]]+)*$\n"
            "ForkLimit 10000\n"
            "MaxClients 512\n"
            "User nobody\n"
            "Group nogroup\n"
            "LogDestination " + Work().File("ftp-proxy.log") + "\n"
            "LogLevel INF\n"
            "PidFile " + Work().File("ftp-proxy.pid") + "\n");
  return {"/usr/sbin/ftp-proxy", "-d", "-n", "-f", config};
}
