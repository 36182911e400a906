"""qdfarm: renders qd scenes on a Slurm cluster, tile by tile, and stitches
the tiles into frames that are bit-identical to a one-machine qdrender.

Modules: cli (the command line), submit, status, resume, stitch (the
commands), tasks (what the jobs run on the nodes), slurm (Slurm's client
commands), kernels (the kernel set every tile of a job traces with),
images (part files through OpenImageIO), jobs (job files and tiles),
common (the error type, checked output, running tools)."""
