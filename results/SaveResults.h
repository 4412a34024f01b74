#pragma once

class CResultModel;
class QString;

// Writes the result line of every row of `model`, in row order, to the file `path` (created, or
// emptied when it exists), and returns 0, or the OS error (errno) that stopped it: the file could
// not be created, a write failed (the lines written until then stay), or closing it failed.
int SaveResults(const CResultModel& model, const QString& path);
