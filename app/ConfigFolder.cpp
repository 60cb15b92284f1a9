/*
 * Chooses where the configuration lives and reads the command-line switch that overrides it. Each
 * function first makes its folders end with "/" so that joining a file name and comparing folders
 * both work.
 */
#include "app/ConfigFolder.h"

#include "platform/File.h"
#include "platform/Folders.h"

GString DefaultConfigFolder(const char* programFolder) {
  GString folder(programFolder);
  if (!folder.EndsWith("/")) folder += "/";
  // A configuration beside the program is used even inside a program-files folder.
  if (platform::FileExists(folder + "Orbel.cfg")) return folder;
  bool installed = false;
  for (const std::string& prefix : platform::ProgramFilesFolders()) {
    // The prefix must match up to a "/": with prefix "/opt", "/opt/orbel/" counts as installed but
    // "/optx/" does not.
    if (folder.StartsWith((prefix + "/").c_str())) installed = true;
  }
  if (!installed) return folder;
  GString documents = GString(platform::DocumentsFolder().c_str());
  GString candidate = documents + "/Orbel/";
  // The documents folder itself may not exist yet on a fresh account.
  if (!platform::IsDirectory(documents)) {
    // The level above the documents folder is created first, so that the documents folder itself
    // can be created inside it.
    GString parent = documents.Left(documents.FindLast("/"));
    if (!parent.IsEmpty()) platform::CreateDirectory(parent);
    platform::CreateDirectory(documents);
  }
  // If creating the subfolder reports failure, the program folder is used instead.
  if (platform::CreateDirectory(candidate)) return candidate;
  return folder;
}

bool TakeConfigFolderSwitch(GStringVector& arguments, GString& folder) {
  bool given = false;
  // i only moves on when nothing was removed, because DeleteAt shifts the next argument into place
  // i. With "-cfg /a --cfg=/b x", folder becomes "/a/", the later switch is removed but ignored,
  // and only "x" is left.
  for (int32_t i = 0; i < arguments.Count();) {
    const GString* arg = arguments[i];
    if (arg->EqualsNoCase("/cfg") || arg->EqualsNoCase("-cfg") || arg->EqualsNoCase("--cfg")) {
      arguments.DeleteAt(i);
      if (i < arguments.Count()) {
        if (!given) {
          folder = *arguments[i];
          if (!folder.EndsWith("/")) folder += "/";
          given = true;
        }
        arguments.DeleteAt(i);
      }
      continue;
    }
    if (arg->StartsWith("--cfg=")) {
      if (!given) {
        folder = arg->Mid(6);
        if (!folder.EndsWith("/")) folder += "/";
        given = true;
      }
      arguments.DeleteAt(i);
      continue;
    }
    ++i;
  }
  return given;
}

bool ConfigurationElsewhere(bool configGiven, const char* currentFolder, const char* programFolder, GString& message) {
  if (configGiven) return false;
  GString current(currentFolder), program(programFolder);
  if (!current.EndsWith("/")) current += "/";
  if (!program.EndsWith("/")) program += "/";
  // Folders compare exactly: on this file system another case is another folder.
  if (current == program) return false;
  // The run is stopped only when the working folder has Orbel.cfg and the program folder has none.
  if (!platform::FileExists(current + "Orbel.cfg") || platform::FileExists(program + "Orbel.cfg")) return false;
  message = GString::Format(kTextConfigurationElsewhere, GFormatArg::Quoted("Orbel.cfg"));
  return true;
}
