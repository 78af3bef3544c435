// The test provider's scenario: a text file named by the environment variable
// SKARVEL_RAS_SCENARIO, read afresh at every call, one setting a line:
//
//   entry NAME                      a phone-book entry, in order
//   connection HANDLE IP NAME       a live connection of the entry NAME; IP "-": none
//   projection-error HANDLE NUMBER  RasGetProjectionInfoA of that connection fails
//   dial-params-error NUMBER        RasGetEntryDialParamsA fails
//   dial-error NUMBER               RasDialA fails at once
//   dial-handle HANDLE              the handle RasDialA gives a dial (default 100)
//   notice STATE ERROR              a dial notice; the dial posts them in order
//   notice-delay MS                 the pause before each notice (default 10)
//   error-text NUMBER TEXT          RasGetErrorStringA's text for the number
//   state-text ID TEXT              RasLoadStringA's text for the string id
//   log PATH                        every call is appended to this file as one line
//
// Lines that are empty or start with "#" are skipped. A dial adds no connection.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dialup/RasProvider.h"

struct TConnection {
  HRASCONN Handle;
  std::string IpAddress;
  std::string EntryName;
};

struct TNotice {
  uint32_t State;
  uint32_t Error;
};

struct TScenario {
  std::vector<std::string> Entries;
  std::vector<TConnection> Connections;
  std::map<HRASCONN, uint32_t> ProjectionErrors;
  uint32_t DialParamsError = 0;
  uint32_t DialError = 0;
  HRASCONN DialHandle = 100;
  std::vector<TNotice> Notices;
  uint32_t NoticeDelayMs = 10;
  std::map<uint32_t, std::string> ErrorTexts;
  std::map<uint32_t, std::string> StateTexts;
  std::string LogPath;

  // The scenario file's settings; an empty scenario without the file.
  static TScenario Load();
  // Appends the line to the log file, when there is one.
  void Log(const std::string& line) const;
  bool HasEntry(const std::string& name) const;
};
