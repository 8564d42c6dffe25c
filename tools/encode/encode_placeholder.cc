// An empty unit so that the library always has a source.
