// Windows side of the host loader: later.
