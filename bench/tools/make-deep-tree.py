import os, sys
# Usage: make-deep-tree.py DIR DEPTH [NAME_LENGTH]: two copies (DIR/one, DIR/two) of a chain of
# DEPTH directories whose names are NAME_LENGTH (255 unless given) bytes of 'd', with one file at
# the bottom. Made through directory descriptors: the paths are far beyond the system's limit.
root, depth = sys.argv[1], int(sys.argv[2])
name = "d" * (int(sys.argv[3]) if len(sys.argv) > 3 else 255)
for side in ("one", "two"):
    os.makedirs(os.path.join(root, side), exist_ok=True)
    fd = os.open(os.path.join(root, side), os.O_RDONLY | os.O_DIRECTORY)
    for i in range(depth):
        try:
            os.mkdir(name, dir_fd=fd)
        except FileExistsError:
            pass
        nfd = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = nfd
    f = os.open("leaf.txt", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=fd)
    os.write(f, b"leaf")
    os.close(f)
    os.close(fd)
