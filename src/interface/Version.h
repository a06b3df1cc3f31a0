#pragma once
// The library's build identification.

// The text GetVersion returns, a static string.
const char* VersionText();

// Logs the version, the build's description, source revision, build time,
// date and branch in one info line.
void ShowVersion();

// The build-time values ShowVersion prints.
struct BuildInfo {
  const char* version;
  const char* description;
  const char* revision;  // 40 hexadecimal digits
  const char* time;      // "14:30:23"
  const char* date;      // "Dec 20 2023"
  const char* branch;
};
const BuildInfo& GetBuildInfo();
