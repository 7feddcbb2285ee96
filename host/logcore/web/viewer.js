// The viewer: filled in by the page code.
