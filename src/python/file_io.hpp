// Whole-file reads and crash-safe whole-file writes for the JSON files the Python layer
// saves and loads. Failures come back as the text users read, e.g.
// "No such file or directory (os error 2)".
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace ombrel::py::file_io {

// Error text of a failed operation.
struct IoError {
    std::string message;
    bool permission = false;  // the operation was refused for want of permission
};

// The whole file's bytes, or the error.
std::variant<std::string, IoError> read_file(const std::string& path);

// Replaces the file at `path` with `contents`: the bytes go to a new temporary file in the
// same directory, which is flushed to disk and then renamed over the target, so that a
// failure or a kill at any moment leaves either the old file or the new one, never a partial
// one. The temporary file is locked (flock) until its rename; each save first removes the
// temporary files of the same target whose lock it can take, that is those left behind by
// killed writers. A symbolic link at `path` is followed (its target is replaced); an existing
// file keeps its permission bits. Something other than a regular file (a device such as
// /dev/null, a pipe) is written in place. Where no temporary file can be created beside an
// existing file (a directory that refuses new names), nothing is written: the error says
// so, with `permission` set, and the file keeps its content. Runs without the interpreter.
// Returns the error, or nothing on success.
std::variant<std::monostate, IoError> write_file_atomically(const std::string& path, std::string_view contents);

}  // namespace ombrel::py::file_io
