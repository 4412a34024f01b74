#pragma once

#include <cstdio>
#include <string>

#include "CompareOptions.h"

namespace brindlemark {

class CRemoteSnapshots;
class IFileSystem;

// Runs `brindlemark-cli snapshot [OPTIONS] ROOT FILE`; `argv[0]` is "snapshot". FILE "-" is
// standard output (`out`): the snapshot is made in a CPrivateDirectory and then written there;
// `out` closed by its reader during the run cancels it (status 141, as SIGPIPE). Records the
// tree under ROOT, read from `fs`, into the snapshot file FILE (on the machine's file system),
// with progress on `err` when asked for or when `err` is a terminal. Returns 0 when the file
// was written (with a line on `err` when a stop signal came after it was); 2 for a usage error
// or a snapshot that could not be made (the message on `err`: a root that is no directory, a
// file that cannot be read, a target that cannot be written or is no regular file); 128 plus
// the signal's number when SIGINT or SIGTERM stopped it before FILE was replaced. Only a
// complete snapshot is ever left under the name FILE. `out` gets the help only.
int RunSnapshotCommand(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
                       IFileSystem& fs);

// Brings the remote sides among the two paths of a compare (IsRemoteSide) here through
// `remote`, before the roots are opened: `opened` gets the paths to open, each remote side's
// being its snapshot's temporary file. A local path is checked first (a directory, or a snapshot
// file whose digest algorithm the remote snapshot then takes, so that contents can be
// compared), since a remote side takes its time. Returns false, having printed one line on
// `err`, when a local path cannot be compared or a remote side cannot be had; after a stop
// signal, with nothing printed (remote.Signal()).
bool FetchRemoteSides(IFileSystem& fs, const std::string (&paths)[2], std::string (&opened)[2],
                      CRemoteSnapshots& remote, std::FILE* err);

// `text`, a message about the roots `opened` (FetchRemoteSides), with each remote side's file,
// as QuotedPath writes it, named as the user wrote the side (`paths`).
std::string AsGiven(std::string text, const std::string (&paths)[2],
                    const std::string (&opened)[2]);

}  // namespace brindlemark
