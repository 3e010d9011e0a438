/*
 * Gives tests temporary folders, sample songs, program runs and registry access, most of it by
 * calling Win32 directly. TempFolder, RegistryGuard and LockedKey change the system in their
 * constructors and undo it in their destructors, so their scope sets how long a change lasts.
 * RunProgram puts a program in a job object, collects its output on a second thread and polls
 * until program, pipe and, if asked, children are done. CaptureKey reads a key into a
 * RegistryTree, which RegistryGuard later writes back through WriteTree. Many failures are
 * reported as test failures, after which the helper still returns a value.
 */
#include "tests/wine_support/wine_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <sddl.h>

#include "com/module_path.h"
#include "com/registry.h"
#include "com/unique_resource.h"

namespace lyrscan::testing {

// Keeps everything up to and including the last backslash: for C:\t\a.exe and b.dll the result is
// C:\t\b.dll. Without a backslash, npos + 1 wraps to 0 and the name comes back alone.
std::wstring BesideTest(const std::wstring& name) {
  const std::wstring self = ModuleFilePath(nullptr);
  return self.substr(0, self.find_last_of(L'\\') + 1) + name;
}

// Nothing inside is escaped, so the text must hold no quote and must not end in a backslash, which
// the usual argument parsing would join to the closing quote.
std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

TempFolder::TempFolder() {
  // Shared by all folders of the process and atomic, so two threads never get the same number.
  static std::atomic<int> counter{0};
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // Process identifiers come again in a prefix that outlives its programs:
  // a folder left by an earlier one is passed over, never shared.
  const std::wstring stem = std::wstring(temp) + L"lyrscan-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  // Only a name already taken leads to another number; any other error ends the loop, as a new
  // number would not cure it.
  do {
    path_ = stem + std::to_wstring(++counter);
  } while (!CreateDirectoryW(path_.c_str(), nullptr) && GetLastError() == ERROR_ALREADY_EXISTS);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code form reports a failed removal without throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ignored);
}

std::wstring TempFolder::Write(const std::wstring& name, const songs::Bytes& bytes) const {
  const std::wstring path = path_ + L"\\" + name;
  // Share mode 0 keeps others from opening the file while it is being written; CREATE_ALWAYS
  // replaces an earlier file of that name.
  const UniqueFile file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_TRUE(file) << "cannot write " << ::testing::PrintToString(path);
  DWORD written = 0;
  // Empty input skips the call and leaves written at 0, which equals the size. A failed or short
  // write makes the comparison below fail.
  if (!bytes.empty()) WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  EXPECT_EQ(bytes.size(), written);
  return path;
}

std::wstring TempFolder::Write(const std::wstring& name, const std::string& text) const {
  return Write(name, songs::Bytes(text.begin(), text.end()));
}

std::string ReadWholeFile(const std::wstring& path) {
  // Binary mode keeps carriage returns and a Ctrl-Z byte as they are. A file that did not open is
  // at its end at once and so reads as empty.
  std::ifstream file(std::filesystem::path(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

songs::Bytes PlainMidi() {
  songs::MidiBuilder midi(96);
  midi.AddTrack().Name(0, "Piano").NoteOn(0, 0, 60).NoteOff(96, 0, 60).EndOfTrack();
  return midi.Build();
}

// A variable that is set but empty counts as no corpus. CorpusFiles relies on this check before it
// makes a string of the variable, which must not be null.
bool HasCorpus() {
  const char* corpus = std::getenv("LYRSCAN_CORPUS");
  return corpus != nullptr && *corpus != '\0';
}

namespace {

std::wstring Lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
  return text;
}

}  // namespace

std::vector<std::wstring> CorpusFiles(const wchar_t* kind) {
  std::vector<std::wstring> files;
  if (!HasCorpus()) return files;
  // The corpus is a Unix folder; Wine shows the Unix root as drive Z:.
  const std::string root(std::getenv("LYRSCAN_CORPUS"));
  // Each byte becomes one wide character, which is right for ASCII paths: /data/songs with kind
  // kar names the folder kar under Z:/data/songs.
  const auto folder = std::filesystem::path(L"Z:" + std::wstring(root.begin(), root.end())) / kind;
  // With an error_code a missing folder gives an empty range instead of an exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    // The songs by their extension, in any case, as the native tests take them.
    const std::wstring extension = Lower(entry.path().extension().wstring());
    const bool song = extension == L".kar" || extension == L".mid" || extension == L".midi";
    if (song && entry.is_regular_file()) files.push_back(entry.path().wstring());
  }
  // Directory order is unspecified; sorting makes runs repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

namespace {

// Wine starts its own programs (the desktop, a console) on demand as
// children of whoever needs them first, and they outlive it.
bool WindowsOwn(const std::wstring& image) {
  std::wstring windows(32768, L'\0');
  windows.resize(GetWindowsDirectoryW(windows.data(), static_cast<UINT>(windows.size())));
  // A search from the end limited to position 0 is a prefix test. The added backslash keeps
  // C:\windows2\a.exe from passing as a program under C:\windows.
  return Lower(image).rfind(Lower(windows) + L"\\", 0) == 0;
}

// The programs still running in a job, by their image paths ("<unknown>"
// for one that cannot be asked).
std::vector<std::wstring> Running(HANDLE job) {
  // The system's structure ends in an array of one identifier; the 255 that follow it in memory
  // make room for 256.
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[255];
  } ids{};
  std::vector<std::wstring> images;
  // A failed query, also one with more identifiers than fit, must look like a busy job, not an
  // empty one, or RunProgram would stop waiting too early.
  if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr)) return {L"<unknown>"};
  for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                           static_cast<DWORD>(ids.list.ProcessIdList[i])));
    // A zero timeout only asks whether the process has ended; the SYNCHRONIZE right above is what
    // permits the wait.
    if (process && WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) continue;  // ended
    std::wstring image(32768, L'\0');
    DWORD length = static_cast<DWORD>(image.size());
    if (process && QueryFullProcessImageNameW(process.get(), 0, image.data(), &length))
      images.push_back(image.substr(0, length));
    else
      images.emplace_back(L"<unknown>");  // waited for, to be safe
  }
  return images;
}

std::string Narrow(const std::wstring& text) {
  // The first call measures and the second fills. The explicit length leaves out the terminator,
  // and empty text gives size 0 and an empty result.
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr, nullptr);
  return narrow;
}

}  // namespace

ProgramRun RunProgram(const std::wstring& command_line, const RunOptions& options) {
  ProgramRun run;
  const UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  UniqueHandle read_end;
  UniqueHandle write_end;
  if (options.read_output) {
    if (!CreatePipe(read_end.put(), write_end.put(), &inherit, 0)) return run;
    // Both ends were created inheritable, but the child needs only the write end.
    SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (options.read_output) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end.get();
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into its command line, so it gets a copy that can be changed.
  std::wstring line = command_line;
  // The program starts suspended so that it is in the job before it runs its first instruction;
  // otherwise a child started early could escape both the wait and the stop.
  if (!job || !CreateProcessW(nullptr, line.data(), nullptr, nullptr, options.read_output, CREATE_SUSPENDED, nullptr,
                              nullptr, &startup, &process)) {
    ADD_FAILURE() << "could not start " << Narrow(command_line);
    return run;
  }
  const UniqueHandle thread(process.hThread);
  const UniqueHandle child(process.hProcess);
  if (!AssignProcessToJobObject(job.get(), child.get())) ADD_FAILURE() << "no job for " << Narrow(command_line);
  ResumeThread(thread.get());
  // Only the program and what it starts write now, so the pipe ends with them.
  write_end.reset();
  // Starts true when no output is read, so the loop below has no pipe to wait for.
  std::atomic<bool> read_all{!options.read_output};
  std::thread reader;
  if (options.read_output) {
    // Reading must go on while the program runs: once the pipe is full, the program would block in
    // its write and never end.
    reader = std::thread([&] {
      char buffer[4096];
      DWORD read = 0;
      while (ReadFile(read_end.get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
        run.output.append(buffer, read);
      // Set after the last append, when the final write handle has closed.
      read_all = true;
    });
  }
  const ULONGLONG deadline = GetTickCount64() + options.limit_ms;
  for (;;) {
    const bool ended = WaitForSingleObject(child.get(), 0) == WAIT_OBJECT_0;
    bool others = false;
    if (ended && options.wait_for_children) {
      std::vector<std::wstring> running = Running(job.get());
      others =
          std::any_of(running.begin(), running.end(), [](const std::wstring& image) { return !WindowsOwn(image); });
    }
    // A child that inherited the output keeps the pipe open, so with read_output the loop waits
    // for it even if wait_for_children is false.
    if (ended && !others && read_all) {
      run.in_time = true;
      break;
    }
    // Checked after the success test, so a program found finished in this round still counts as in
    // time.
    if (GetTickCount64() > deadline) {
      std::string names;
      for (const std::wstring& image : Running(job.get())) names += " " + Narrow(image);
      // The names are gathered before this stop, which would empty the list. Ending the job also
      // closes its write handles, which lets the reader finish and the join below return.
      TerminateJobObject(job.get(), 1);
      ADD_FAILURE() << Narrow(command_line) << " still runs after " << options.limit_ms / 1000 << " s:" << names;
      break;
    }
    Sleep(10);
  }
  // The reader uses run and read_end by reference, so it must end before either goes away.
  if (reader.joinable()) reader.join();
  GetExitCodeProcess(child.get(), &run.exit_code);
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "a\nb\nc" gives a and b. A carriage return before the line feed stays in the line.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// ---- The registry ----------------------------------------------------------

RegistryTree CaptureKey(HKEY root, const std::wstring& path) {
  RegistryTree tree;
  UniqueHkey key;
  // A key that cannot be opened, for whatever reason, is returned as not existing.
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return tree;
  tree.exists = true;
  DWORD values = 0, longest_name = 0, largest_data = 0;
  RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &longest_name,
                   &largest_data, nullptr, nullptr);
  for (DWORD index = 0; index < values; ++index) {
    std::wstring name(longest_name + 1, L'\0');
    std::vector<BYTE> data(largest_data + 1);
    // Both lengths are set again for each value because RegEnumValueW overwrites them with the
    // actual sizes. The reported longest name excludes the terminator, hence the extra one.
    DWORD name_length = longest_name + 1;
    DWORD data_size = largest_data + 1;
    DWORD type = 0;
    if (RegEnumValueW(key.get(), index, name.data(), &name_length, nullptr, &type, data.data(), &data_size) !=
        ERROR_SUCCESS)
      continue;
    name.resize(name_length);
    data.resize(data_size);
    tree.values.push_back({name, type, data});
  }
  // Descends by full path from the same root, so each level opens its own key.
  for (const std::wstring& name : RegistrySubkeyNames(key.get(), std::wstring()))
    tree.subkeys.emplace_back(name, CaptureKey(root, path + L"\\" + name));
  return tree;
}

namespace {

void WriteTree(HKEY root, const std::wstring& path, const RegistryTree& tree) {
  {
    // The inner scope closes this key before the subkeys are written, so deep trees do not pile up
    // open handles.
    UniqueHkey key;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
      return;
    for (const RegistryTree::Value& value : tree.values)
      RegSetValueExW(key.get(), value.name.c_str(), 0, value.type, value.data.data(),
                     static_cast<DWORD>(value.data.size()));
  }
  for (const auto& [name, subtree] : tree.subkeys) WriteTree(root, path + L"\\" + name, subtree);
}

}  // namespace

RegistryGuard::RegistryGuard(const std::vector<std::pair<HKEY, std::wstring>>& keys) {
  for (const auto& [root, path] : keys) kept_.push_back({root, path, CaptureKey(root, path)});
}

RegistryGuard::~RegistryGuard() {
  for (const Kept& kept : kept_) {
    // Deleting first removes what the test added. A key that did not exist at the start is then
    // simply left absent.
    RegDeleteTreeW(kept.root, kept.path.c_str());
    if (kept.tree.exists) WriteTree(kept.root, kept.path, kept.tree);
  }
}

bool KeyExists(HKEY root, const std::wstring& path, REGSAM view) {
  UniqueHkey key;
  const LONG error = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, key.put());
  return error == ERROR_SUCCESS || error == ERROR_ACCESS_DENIED;
}

std::wstring RegistryText(HKEY root, const std::wstring& path, const wchar_t* name, REGSAM view) {
  std::wstring text;
  // An existing empty string comes back empty, distinct from the marker.
  return ReadRegistryString(root, path, name, text, view) == ERROR_SUCCESS ? text : L"<missing>";
}

std::vector<std::wstring> SubkeyNames(HKEY root, const std::wstring& path) {
  std::vector<std::wstring> names = RegistrySubkeyNames(root, path);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::wstring> ValueNames(HKEY root, const std::wstring& path) {
  std::vector<std::wstring> names;
  // Binding to the member keeps the whole captured tree alive for the loop. The default value
  // appears as an empty name.
  for (const RegistryTree::Value& value : CaptureKey(root, path).values) names.push_back(value.name);
  std::sort(names.begin(), names.end());
  return names;
}

void SetValue(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text, REGSAM view) {
  UniqueHkey key;
  // A failed assertion leaves only this function, before the null key is used; the caller runs on.
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, key.put(), nullptr));
  ASSERT_EQ(ERROR_SUCCESS, WriteRegistryString(key.get(), name, text));
}

void SetNumber(HKEY root, const std::wstring& path, const wchar_t* name, DWORD number) {
  // Creates a missing key itself, so no handle is needed.
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(root, path.c_str(), name, REG_DWORD, &number, sizeof number));
}

// Declare this after a RegistryGuard on the same key: locals are destroyed in reverse order, so
// the key is unlocked before the guard deletes and rewrites it.
LockedKey::LockedKey(HKEY root, const std::wstring& path) : root_(root), path_(path) {
  UniqueHkey key;
  EXPECT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr));
  DWORD size = static_cast<DWORD>(saved_.size());
  // The old access list must be saved before it is replaced. One larger than the 4096 bytes makes
  // the call, and so the test, fail.
  EXPECT_EQ(ERROR_SUCCESS, RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, saved_.data(), &size));
  UniqueResource<PSECURITY_DESCRIPTOR, &LocalFree> deny_all;
  // The text describes a list with one entry that denies everyone full access to the key.
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;KA;;;WD)", SDDL_REVISION_1, deny_all.put(),
                                                                   nullptr));
  // Works because the handle was opened with full rights before the lock; access is checked at
  // opening.
  EXPECT_EQ(ERROR_SUCCESS, RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, deny_all.get()));
}

LockedKey::~LockedKey() {
  UniqueHkey key;  // its owner may still change who has access
  // Asks for WRITE_DAC alone, since a request that included reading would be refused by the lock.
  if (RegOpenKeyExW(root_, path_.c_str(), 0, WRITE_DAC, key.put()) != ERROR_SUCCESS) return;
  RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, saved_.data());
}

}  // namespace lyrscan::testing
