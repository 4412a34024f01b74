// Holds the compiled resource files of this library.
