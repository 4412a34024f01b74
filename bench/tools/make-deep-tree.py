import os, sys
root, depth = sys.argv[1], int(sys.argv[2])
name = "d" * 255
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
