/*
 * Reads one set of settings from the open FIni into the form's fields, choosing section names by
 * the suffix and logging what it found. Server and Proxy fall back to their plain sections, while
 * the other sections are taken with the suffix as given. Order matters: the CheckWritable default
 * uses FRun, so AfterUpdate must be read before Destination.
 */
#include "uMain.h"

#include "rules/text.h"
#include "utils.h"

namespace vardel {

void TfrmMain::LoadSection(const std::string &suffix)
{
    FSuffix = suffix;

    // Server and Proxy fall back to the plain section as a whole.
    FServerSection = FIni->SectionExists("Server" + suffix) ? "Server" + suffix : "Server";
    // Defaults when a key is missing: http, no host, port 8000.
    FProto = FIni->ReadString(FServerSection, "Proto", "http");
    FHost = FIni->ReadString(FServerSection, "Host", "");
    FPort = FIni->ReadInteger(FServerSection, "Port", 8000);
    Log(FServerSection + ": " + FProto + "://" + FHost + ":" + IntToStr(FPort));

    FProxySection = FIni->SectionExists("Proxy" + suffix) ? "Proxy" + suffix : "Proxy";
    FProxyHost = FIni->ReadString(FProxySection, "Host", "");
    FProxyPort = FIni->ReadInteger(FProxySection, "Port", 80);
    FProxyUser = FIni->ReadString(FProxySection, "User", "");
    FProxyPassword = FIni->ReadString(FProxySection, "Password", "");
    // The user and the password stay out of the log.
    if (!FProxyHost.empty())
        Log(FProxySection + ": " + FProxyHost + ":" + IntToStr(FProxyPort));

    // With suffix "3" and no [AfterUpdate3], Run and Params stay empty.
    const std::string afterUpdate = "AfterUpdate" + suffix;
    FRun = FIni->ReadString(afterUpdate, "Run", "");
    FParams = FIni->ReadString(afterUpdate, "Params", "");

    FResourceSection = "Resource" + suffix;
    FResourceName = FIni->ReadString(FResourceSection, "Name", "");
    // A trailing slash is added once: "/program" becomes "/program/", while an empty name stays
    // empty.
    if (!FResourceName.empty() && FResourceName.back() != '/')
        FResourceName += '/';
    FVersionPath = FIni->ReadString(FResourceSection, "VersionPath", "");
    FLastVersionDir = FIni->ReadString(FResourceSection, "LastVersionDir", "");
    FLastVersion = FIni->ReadString(FResourceSection, "LastVersion", "");
    Log(FResourceSection + ": " + FResourceName);

    FDestinationSection = "Destination" + suffix;
    FDownloadDir = FIni->ReadString(FDestinationSection, "DownloadDir", "");
    if (FDownloadDir.empty())
        FDownloadDir = AppDir() + "Download";
    FInstallDir = FIni->ReadString(FDestinationSection, "InstallDir", "");
    // AppDir ends in '/', so "/opt/tool/bin/" gives the install directory "/opt/tool/bin".
    if (FInstallDir.empty())
        FInstallDir = StripLastChar(AppDir());
    FCheckWritable = FIni->ReadString(FDestinationSection, "CheckWritable", "");
    if (FCheckWritable.empty())
        FCheckWritable = AppDir() + FRun;
    // Any nonzero integer turns replication on.
    FReplicate = FIni->ReadInteger(FDestinationSection, "Replicate", 0) != 0;

    Log("Local version: " + FLastVersion);
    Log("Local version dir: " + FLastVersionDir);
}

} // namespace vardel
