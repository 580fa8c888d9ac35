# Disc images made by tools/mkdisc at build time: filled in with mkdisc.
