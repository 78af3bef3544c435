/*
 * Builds a TScenario from the file named by SKARVEL_RAS_SCENARIO, one keyed setting per line.
 * Without the variable the scenario is empty. Empty lines and lines starting with '#' are skipped,
 * and unknown keys are ignored. Log appends to LogPath only when a log line set one.
 */
#include "dialup/testprovider/Scenario.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {
// The rest of the line after the blank that ends the last field read.
std::string RestOf(std::istringstream& line) {
  std::string rest;
  // Skipping leading blanks keeps inner spaces, so "entry   Office Line" gives "Office Line".
  std::getline(line >> std::ws, rest);
  return rest;
}

void ApplySetting(TScenario& scenario, const std::string& text) {
  std::istringstream line(text);
  std::string key;
  line >> key;
  if (key == "entry") {
    scenario.Entries.push_back(RestOf(line));
  } else if (key == "connection") {
    TConnection connection{};
    line >> connection.Handle >> connection.IpAddress;
    // A dash stands for a connection without an address.
    if (connection.IpAddress == "-") connection.IpAddress.clear();
    connection.EntryName = RestOf(line);
    scenario.Connections.push_back(connection);
  } else if (key == "projection-error") {
    HRASCONN handle = 0;
    line >> handle;
    // A handle that is not read stays 0 and the error is keyed there.
    line >> scenario.ProjectionErrors[handle];
  } else if (key == "dial-params-error") {
    line >> scenario.DialParamsError;
  } else if (key == "dial-error") {
    line >> scenario.DialError;
  } else if (key == "dial-handle") {
    line >> scenario.DialHandle;
  } else if (key == "notice") {
    TNotice notice{};
    line >> notice.State >> notice.Error;
    scenario.Notices.push_back(notice);
  } else if (key == "notice-delay") {
    line >> scenario.NoticeDelayMs;
  } else if (key == "error-text") {
    uint32_t number = 0;
    line >> number;
    scenario.ErrorTexts[number] = RestOf(line);
  } else if (key == "state-text") {
    uint32_t id = 0;
    line >> id;
    scenario.StateTexts[id] = RestOf(line);
  } else if (key == "log") {
    scenario.LogPath = RestOf(line);
  }
}
}  // namespace

TScenario TScenario::Load() {
  TScenario scenario;
  const char* path = std::getenv("SKARVEL_RAS_SCENARIO");
  if (!path) return scenario;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);)
    if (!line.empty() && line[0] != '#') ApplySetting(scenario, line);
  return scenario;
}

void TScenario::Log(const std::string& line) const {
  // Opens the file for each line in append mode, so separate calls and processes add to one log.
  if (!LogPath.empty()) std::ofstream(LogPath, std::ios::app) << line << '\n';
}

bool TScenario::HasEntry(const std::string& name) const {
  return std::find(Entries.begin(), Entries.end(), name) != Entries.end();
}
