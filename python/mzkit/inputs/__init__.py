"""Run inputs: the fields of the input files, records, run directories, the
checker and the sample inputs."""
