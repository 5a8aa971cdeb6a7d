#!/bin/sh
# A single-node Slurm cluster on this machine, for the tests: munged, then
# slurmctld and slurmd, everything under one directory, started and
# stopped by process id.  Sourced by a test:
#
#   . slurm_cluster.sh
#   slurm_start DIR || skip "$slurm_why"
#   ... sbatch, squeue, scancel with SLURM_CONF set ...
#   slurm_stop          (also on exit)
#
# slurm_start sets slurm_why and returns 1 where the cluster cannot come
# up (no Slurm or munge installed, not root, a daemon that will not start).

slurm_pids=""
slurm_why=""

slurm_free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

slurm_start() {
    slurm_dir=$1
    for program in munged slurmctld slurmd sbatch sinfo python3; do
        if ! command -v "$program" > /dev/null 2>&1 && [ ! -x "/usr/sbin/$program" ]; then
            slurm_why="$program is not installed (Debian: slurm-wlm and munge)"
            return 1
        fi
    done
    if [ "$(id -u)" -ne 0 ]; then
        slurm_why="a Slurm cluster for the test needs root (its daemons run jobs as their users)"
        return 1
    fi
    PATH=$PATH:/usr/sbin
    mkdir -p "$slurm_dir/state" "$slurm_dir/spool" "$slurm_dir/munge"
    chmod 0700 "$slurm_dir/munge"
    dd if=/dev/urandom of="$slurm_dir/munge/munge.key" bs=1024 count=1 2> /dev/null
    chmod 0400 "$slurm_dir/munge/munge.key"
    munged --force --foreground --key-file="$slurm_dir/munge/munge.key" \
        --socket="$slurm_dir/munge/munge.socket" --pid-file="$slurm_dir/munge/munged.pid" \
        --log-file="$slurm_dir/munge/munged.log" --seed-file="$slurm_dir/munge/munged.seed" \
        > "$slurm_dir/munge/munged.out" 2>&1 &
    slurm_pids="$slurm_pids $!"
    host=$(hostname -s)
    cpus=$(nproc)
    SLURM_CONF=$slurm_dir/slurm.conf
    export SLURM_CONF
    cat > "$SLURM_CONF" <<CONF
ClusterName=fitstools
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$(slurm_free_port)
SlurmdPort=$(slurm_free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$slurm_dir/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$slurm_dir/state
SlurmdSpoolDir=$slurm_dir/spool
SlurmctldPidFile=$slurm_dir/slurmctld.pid
SlurmdPidFile=$slurm_dir/slurmd.pid
SlurmctldLogFile=$slurm_dir/slurmctld.log
SlurmdLogFile=$slurm_dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
MaxArraySize=1001
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF
    # munged makes its socket within a moment.
    tries=0
    while [ ! -S "$slurm_dir/munge/munge.socket" ] && [ "$tries" -lt 50 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    if [ ! -S "$slurm_dir/munge/munge.socket" ]; then
        slurm_why="munged did not start: $(tail -3 "$slurm_dir/munge/munged.log" 2>/dev/null)"
        return 1
    fi
    slurmctld -D -i -f "$SLURM_CONF" > "$slurm_dir/slurmctld.out" 2>&1 &
    slurm_pids="$slurm_pids $!"
    slurmd -D -f "$SLURM_CONF" > "$slurm_dir/slurmd.out" 2>&1 &
    slurm_pids="$slurm_pids $!"
    tries=0
    while [ "$tries" -lt 300 ]; do
        state=$(sinfo -h -o %T 2> /dev/null || true)
        case $state in
            idle*) return 0 ;;
        esac
        sleep 0.1
        tries=$((tries + 1))
    done
    slurm_why="the node did not come up idle within 30 s (sinfo: ${state:-nothing}; slurmctld: $(tail -2 "$slurm_dir/slurmctld.log" 2>/dev/null | tr '\n' ' '))"
    return 1
}

slurm_stop() {
    for pid in $slurm_pids; do
        kill "$pid" 2> /dev/null || true
    done
    for pid in $slurm_pids; do
        wait "$pid" 2> /dev/null || true
    done
    slurm_pids=""
}
