#pragma once

class CResultModel;
class QString;

// Writes the result line of every row of `model`, in row order, to the file `path` (created, or
// emptied when it exists). Returns an empty text when every line was written, else the system's
// reason that stopped it: the file could not be created, a write failed (the lines written until
// then stay), or closing it failed.
QString SaveResults(const CResultModel& model, const QString& path);
