# Guest (MIPS R3000A) programs: filled in with the guest tool chain.
